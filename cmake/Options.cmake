# Project-wide options and the one place where compiler flags are set for every target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(R7K_WERROR "Treat compiler warnings as errors" OFF)
option(R7K_BUILD_GUI "Build the Qt 6 flash dialog" ON)
option(R7K_BUILD_BENCH "Build the benchmarks" ON)
option(R7K_FUZZ "Build the fuzz targets (needs clang)" OFF)
set(R7K_SANITIZE "" CACHE STRING
    "Sanitizers to build with, comma-separated: address, undefined, thread, or empty")
set(R7K_FLASHFILE "" CACHE FILEPATH
    "Firmware container to embed instead of the generated one")

add_compile_options(-Wall -Wextra)
if(R7K_WERROR)
  add_compile_options(-Werror)
endif()
if(R7K_SANITIZE)
  add_compile_options(-fsanitize=${R7K_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${R7K_SANITIZE})
  # Undefined behaviour ends the program at the first finding, like the other sanitizers.
  if(R7K_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # GCC's flow analysis sees the sanitizers' instrumentation and reports values as maybe
  # uninitialized that are not (inside std::regex and std::function, for one); the sanitizers
  # themselves check the real thing at run time.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# Fuzz builds instrument every library for the fuzzer's coverage, not only the fuzz targets, and
# check them with the sanitizers the targets link.
if(R7K_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
