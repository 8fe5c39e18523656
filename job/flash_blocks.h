#pragma once
#include <array>
#include <cstdint>

namespace r7k {

// Sizes of the modem's 16 flash blocks in bytes, by block number; the erase phase walks them from
// block 0 until the blocks erased cover the payload.
inline constexpr std::array<std::uint32_t, 16> flashBlockSizes = {
    4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096,        // blocks 0-7
    32768,                                                  // block 8
    65536, 65536, 65536, 65536, 65536, 65536, 65536};       // blocks 9-15

// Total flash the block table covers: 524,288 bytes.
inline constexpr std::uint32_t kFlashCapacity = [] {
  std::uint32_t sum = 0;
  for (const std::uint32_t size : flashBlockSizes) sum += size;
  return sum;
}();
static_assert(kFlashCapacity == 524288);

}  // namespace r7k
