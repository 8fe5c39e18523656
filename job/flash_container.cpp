/*
 * Reads a firmware container's two-byte trailer and splits the bytes before it into header line
 * and payload. Both functions refuse a container shorter than the trailer, and the split never
 * looks past the bytes the CRC covers.
 */
#include "job/flash_container.h"

#include "job/crc16.h"

namespace r7k {

namespace {
constexpr std::uint8_t kCr = 0x0D;
constexpr std::size_t kTrailerSize = 2;
}  // namespace

std::optional<ContainerCrc> checkContainerCrc(std::span<const std::uint8_t> container) {
  if (container.size() < kTrailerSize) return std::nullopt;
  const std::size_t covered = container.size() - kTrailerSize;
  ContainerCrc crc;
  // Trailer bytes 0x12 0x34 give 0x1234.
  crc.stored = static_cast<std::uint16_t>(container[covered] << 8 | container[covered + 1]);
  crc.computed = Crc16(0, container.first(covered));
  return crc;
}

std::int32_t bandFromHeader(const std::string& headerText) {
  // Any header without an upper-case "VHF" counts as UHF, and so does an empty one.
  return headerText.find("VHF") != std::string::npos ? kBandVhf : kBandUhf;
}

std::optional<ContainerSplit> splitContainer(std::span<const std::uint8_t> container) {
  if (container.size() < kTrailerSize) return std::nullopt;
  const std::size_t covered = container.size() - kTrailerSize;
  ContainerSplit split;
  std::size_t cursor = 0;
  while (cursor < covered && container[cursor] != kCr) {
    split.headerText.push_back(static_cast<char>(container[cursor]));
    ++cursor;
  }
  // The CR and the byte after it must both lie inside the covered bytes.
  if (cursor + 2 > covered) return std::nullopt;
  cursor += 2;
  split.payloadOffset = static_cast<std::uint32_t>(cursor);
  // Example: 10 covered bytes with the CR at index 3 give payload offset 5 and length 5.
  split.payloadLength = static_cast<std::uint32_t>(covered - cursor);
  split.band = bandFromHeader(split.headerText);
  return split;
}

}  // namespace r7k
