#include "job/crc16.h"

#include <array>

namespace r7k {
namespace {

// Entry k is k * 0x1081: the nibble table of the reflected polynomial 0x8408 (0x0000 ... 0xF78F).
constexpr std::array<std::uint16_t, 16> kNibbleTable = [] {
  std::array<std::uint16_t, 16> table{};
  for (std::uint16_t k = 0; k < 16; ++k) table[k] = static_cast<std::uint16_t>(k * 0x1081);
  return table;
}();
static_assert(kNibbleTable[15] == 0xF78F);

}  // namespace

std::uint16_t Crc16(std::uint16_t initial, const std::uint8_t* data, std::uint32_t count) {
  std::uint16_t r = initial;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    r = static_cast<std::uint16_t>(kNibbleTable[(r ^ b) & 0x0F] ^ (r >> 4));
    r = static_cast<std::uint16_t>(kNibbleTable[(r ^ (b >> 4)) & 0x0F] ^ (r >> 4));
  }
  return r;
}

}  // namespace r7k
