# The header-only libraries the project builds on, from Debian's packages: nlohmann-json
# (nlohmann-json3-dev) as r7k::json and CLI11 (libcli11-dev) as r7k::cli11. Their header folders
# are copied into the build tree and the targets name only that copy, so the Windows cross build
# gets these headers and nothing else of the host's /usr/include (whose glibc headers would shadow
# mingw-w64's). The copy is refreshed at every configure; the packages put nothing in their
# headers that depends on the platform.
set(R7K_HEADER_LIBRARY_ROOT /usr/include CACHE PATH
    "Folder that holds nlohmann/ and CLI/ of Debian's nlohmann-json3-dev and libcli11-dev")

function(r7k_header_library target folder probe package)
  if(NOT EXISTS ${R7K_HEADER_LIBRARY_ROOT}/${folder}/${probe})
    message(FATAL_ERROR "${R7K_HEADER_LIBRARY_ROOT}/${folder}/${probe} is missing: install "
                        "${package} (bash scripts/install-deps.sh)")
  endif()
  set(copy ${PROJECT_BINARY_DIR}/header-libraries/${folder})
  file(COPY ${R7K_HEADER_LIBRARY_ROOT}/${folder} DESTINATION ${copy})
  add_library(r7k_${target} INTERFACE)
  add_library(r7k::${target} ALIAS r7k_${target})
  # SYSTEM: the libraries' own warnings are theirs, not the project's -Werror.
  target_include_directories(r7k_${target} SYSTEM INTERFACE ${copy})
endfunction()

r7k_header_library(json nlohmann json.hpp nlohmann-json3-dev)
r7k_header_library(cli11 CLI CLI.hpp libcli11-dev)
