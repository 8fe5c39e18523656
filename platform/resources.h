#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace r7k::platform {

// Embedded resources of the program. On Linux the table is linked in from a generated source file
// (one resource library per program: the full firmware container, or a small one for tests).

// The raw data resource with the given name (RCDATA), or nothing if the program has none.
std::optional<std::span<const std::uint8_t>> FindResource(const std::string& name);

// String `id` of the program's string table (1: modem name, 17: version); empty if absent.
std::string LoadString(int id);

}  // namespace r7k::platform
