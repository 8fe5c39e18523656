/*
 * Checks the loader frame builders against bytes written out by hand, a full data packet's
 * checksum and bounds, and which payload lengths whole packets cover. Each frame's bytes sum to
 * zero mod 256: 0x58 + 0x01 + 0x0D + 0x9A = 0x100.
 */
#include "engine/loader_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace r7k::engine {
namespace {

std::vector<std::uint8_t> frameBytes(const std::array<std::uint8_t, kMaxFrame>& frame,
                                     std::size_t length) {
  // Copies just the built bytes, so unused buffer bytes never enter the comparison.
  return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length)};
}

TEST(LoaderFrames, KnownFramesWrittenOutByHand) {
  std::array<std::uint8_t, kMaxFrame> frame{};
  EXPECT_EQ(frameBytes(frame, buildEraseFrame(frame, 0)),
            (std::vector<std::uint8_t>{0x58, 0x01, 0x00, 0xA7}));
  EXPECT_EQ(frameBytes(frame, buildEraseFrame(frame, 13)),
            (std::vector<std::uint8_t>{0x58, 0x01, 0x0D, 0x9A}));
  EXPECT_EQ(frameBytes(frame, buildEraseFrame(frame, kEndOfErasure)),
            (std::vector<std::uint8_t>{0x58, 0x01, 0xFF, 0xA8}));
  const std::uint8_t abcd[] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(frameBytes(frame, buildDataPacket(frame, abcd)),
            (std::vector<std::uint8_t>{0x50, 0x61, 0x62, 0x63, 0x64, 0x26}));
}

TEST(LoaderFrames, FullPacketSumsToZeroAndStaysInItsFrame) {
  // One byte larger than a frame; only the first kMaxFrame bytes are passed in, so a write past
  // the frame would change the guard.
  std::array<std::uint8_t, kMaxFrame + 1> guarded{};
  guarded.back() = 0xEE;  // guard byte after the frame buffer
  std::vector<std::uint8_t> data(kFullPacketData);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::size_t length =
      buildDataPacket(std::span<std::uint8_t, kMaxFrame>(guarded.data(), kMaxFrame), data);
  // 'P', 132 data bytes and the checksum.
  ASSERT_EQ(length, 134u);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + guarded[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(guarded[0], 0x50);
  EXPECT_EQ(guarded.back(), 0xEE);
}

TEST(LoaderFrames, PayloadLengthsThatPacketsCoverExactly) {
  // Every accepted length leaves 0, 4 or 8 bytes after whole 132-byte packets (4100 = 31 × 132 +
  // 8); 12, 142 and 4097 do not, and 0 is refused.
  for (const std::uint32_t ok : {4u, 8u, 132u, 136u, 140u, 264u, 4096u, 4100u, 4620u, 339772u})
    EXPECT_TRUE(payloadLengthFitsPackets(ok)) << ok;
  for (const std::uint32_t bad : {0u, 1u, 3u, 12u, 131u, 133u, 142u, 4097u, 339773u})
    EXPECT_FALSE(payloadLengthFitsPackets(bad)) << bad;
}

}  // namespace
}  // namespace r7k::engine
