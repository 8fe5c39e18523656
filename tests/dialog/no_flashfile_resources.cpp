// The resource table of a program built without a firmware image: the string table only.
#include "platform/resources.h"

namespace r7k::platform {

std::optional<std::span<const std::uint8_t>> FindResource(const std::string&) {
  return std::nullopt;
}

std::string LoadString(int id) {
  if (id == 1) return "R7K_UHF";
  if (id == 17) return "4.0.15.2";
  return {};
}

}  // namespace r7k::platform
