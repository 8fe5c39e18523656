/*
 * Makes a uniquely named folder with mkdtemp, installs it as the ports folder through the member
 * built from its path, and removes it with everything in it on destruction.
 */
#include "platform/testing/temp_ports_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace r7k::platform {
namespace {

std::filesystem::path makeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "r7k-test-ports-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in the buffer itself, so pattern then holds the folder's
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary ports folder");
  return pattern;
}

}  // namespace

TempPortsFolder::TempPortsFolder() : path_(makeFolder()), installed_(path_.string()) {}

TempPortsFolder::~TempPortsFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempPortsFolder::link(int comNumber, const std::string& target) const {
  std::filesystem::create_symlink(target, path_ / ("COM" + std::to_string(comNumber)));
}

}  // namespace r7k::platform
