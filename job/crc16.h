#pragma once
#include <cstdint>
#include <span>

namespace r7k {

// CRC-16 of the firmware container: the reflected CCITT polynomial (0x8408) with start value 0 and
// no final inversion (the variant known as CRC-16/KERMIT), computed a nibble at a time, low nibble
// first, from a 16-entry table. The start value is a parameter so a CRC can be carried across calls.
std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* data, std::uint32_t count);

inline std::uint16_t Crc16(std::uint16_t initial, std::span<const std::uint8_t> bytes) {
  return Crc16(initial, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace r7k
