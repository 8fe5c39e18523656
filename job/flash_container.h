#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace r7k {

// The firmware container: a header line, CR, one skipped byte (LF), the opaque payload, and a
// CRC-16 over everything before it, stored high byte first in the last two bytes.

// The CRC stored in the trailer (high byte first) and the one computed over the covered bytes.
struct ContainerCrc {
  std::uint16_t stored = 0;
  std::uint16_t computed = 0;
  bool matches() const { return stored == computed; }
};

// Reads the trailer and computes the CRC of the bytes before it. A container shorter than its
// trailer has nothing to check: the result is empty.
std::optional<ContainerCrc> checkContainerCrc(std::span<const std::uint8_t> container);

// Band codes of the job record.
inline constexpr std::int32_t kBandUhf = 1;
inline constexpr std::int32_t kBandVhf = 2;

// The container split into header line and payload. `payloadOffset` counts from the container's
// first byte; the payload ends where the trailer begins.
struct ContainerSplit {
  std::string headerText;
  std::uint32_t payloadOffset = 0;
  std::uint32_t payloadLength = 0;
  std::int32_t band = kBandUhf;
};

// 2 when the header line contains "VHF" (case-sensitive), else 1.
std::int32_t bandFromHeader(const std::string& headerText);

// Splits a container that passed its CRC check. The scan for the CR stays inside the bytes the CRC
// covers; a container with no CR there, or whose CR leaves no room for the byte after it, is not
// a valid container and yields nothing.
std::optional<ContainerSplit> splitContainer(std::span<const std::uint8_t> container);

}  // namespace r7k
