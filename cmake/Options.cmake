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
set(R7K_SANITIZE "" CACHE STRING "Sanitizer to build with: address, undefined, thread or empty")
set(R7K_FLASHFILE "" CACHE FILEPATH
    "Firmware container to embed instead of the generated one")

add_compile_options(-Wall -Wextra)
if(R7K_WERROR)
  add_compile_options(-Werror)
endif()
if(R7K_SANITIZE)
  add_compile_options(-fsanitize=${R7K_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${R7K_SANITIZE})
endif()

find_package(Threads REQUIRED)
