/*
 * Builds the loader's checksummed frames into a caller's kMaxFrame buffer and derives the figures
 * that depend on line speed: the download bit rate for a selector, the quiet window that ends a
 * fast reply, and the wire's payload ceiling.
 */
#include "engine/loader_frames.h"

#include <algorithm>

namespace r7k::engine {

std::size_t AppendChecksum(std::span<std::uint8_t> frame, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
  // Example: 58 01 03 sum to 0x5C, so 0xA4 follows and the four bytes add to 0 modulo 256.
  frame[length] = static_cast<std::uint8_t>(0x100 - sum);
  return length + 1;
}

std::size_t buildEraseFrame(std::span<std::uint8_t, kMaxFrame> frame, std::uint8_t block) {
  frame[0] = kEraseBlock;
  frame[1] = kEraseLength;
  frame[2] = block;
  return AppendChecksum(frame, 3);
}

std::size_t buildDataPacket(std::span<std::uint8_t, kMaxFrame> frame,
                            std::span<const std::uint8_t> data) {
  frame[0] = kProgram;
  std::copy(data.begin(), data.end(), frame.begin() + 1);
  return AppendChecksum(frame, data.size() + 1);
}

bool payloadLengthFitsPackets(std::uint32_t length) {
  if (length == 0) return false;
  const std::uint32_t rest = length % kFullPacketData;
  // Example: 268 = 2 × 132 + 4 fits with one short packet left; 270 leaves 6 and is refused.
  return rest == 0 || rest == 4 || rest == 8;
}

std::int32_t loaderBitRate(std::int32_t speedSelector) {
  switch (speedSelector) {
    case 0:
      return 38400;
    case 1:
      return 115200;
    case 2:
      return 9600;
    default:
      return kOpeningBitRate;
  }
}

std::uint32_t quietWindowMs(std::int32_t bitRate) {
  const std::uint32_t rate = static_cast<std::uint32_t>(std::max<std::int32_t>(bitRate, 1));
  const std::uint32_t quietBitsTimesThousand = kQuietCharacters * kBitsPerCharacter * 1000;
  // Rounds up: at 9600 bit/s, 30000 / 9600 = 3.125 gives 4 ms; at 38400 bit/s the result is 1 ms.
  return (quietBitsTimesThousand + rate - 1) / rate;
}

double payloadWireRate(std::int32_t bitRate) {
  constexpr double packetBytes = 1 + kFullPacketData + 1;  // 'P', data, checksum
  constexpr double answerBytes = 1;
  const double charactersPerSecond = static_cast<double>(bitRate) / kBitsPerCharacter;
  // At 38400 bit/s: 3840 characters/s × 132 / 135 ≈ 3755 payload bytes/s.
  return charactersPerSecond * kFullPacketData / (packetBytes + answerBytes);
}

}  // namespace r7k::engine
