#include "job/flash_container.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "job/crc16.h"
#include "job/flash_image.h"

namespace r7k {
namespace {

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A container with a correct trailer around the given covered bytes.
std::vector<std::uint8_t> withTrailer(std::vector<std::uint8_t> covered) {
  const std::uint16_t crc = Crc16(0, covered);
  covered.push_back(static_cast<std::uint8_t>(crc >> 8));
  covered.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return covered;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SuppliedContainer, PassesWithItsTrailerAndSplitsAtOffset18) {
  const auto container = readFile(R7K_SUPPLIED_FLASHFILE);
  ASSERT_EQ(container.size(), 339792u);
  EXPECT_EQ(container[339790], 0x2F);
  EXPECT_EQ(container[339791], 0x30);
  EXPECT_EQ(Crc16(0, container.data(), 339790), 0x2F30);

  FlashImage image;
  ASSERT_EQ(prepareImage(container, image), ImageStatus::Ready);
  EXPECT_EQ(image.split.headerText, "KavorCryptUHFNMS");
  EXPECT_EQ(image.split.payloadOffset, 18u);
  EXPECT_EQ(image.split.payloadLength, 339772u);
  EXPECT_EQ(image.split.band, kBandUhf);
  EXPECT_EQ(image.payload(), image.bytes.data() + 18);
}

TEST(SuppliedContainer, TrailerReadLowByteFirstDoesNotMatch) {
  const auto container = readFile(R7K_SUPPLIED_FLASHFILE);
  const auto crc = checkContainerCrc(container);
  ASSERT_TRUE(crc && crc->matches());
  const std::uint16_t lowFirst = static_cast<std::uint16_t>(container[339791] << 8 | container[339790]);
  EXPECT_EQ(lowFirst, 0x302F);
  EXPECT_NE(lowFirst, crc->computed);
}

TEST(SuppliedContainer, AnyFlippedBitFailsTheCheck) {
  const auto original = readFile(R7K_SUPPLIED_FLASHFILE);
  // Header line, CR, LF, payload start, middle and end, and both trailer bytes.
  for (const std::size_t offset : {0u, 5u, 15u, 16u, 17u, 18u, 170000u, 339789u, 339790u, 339791u}) {
    for (const int bit : {0, 7}) {
      auto damaged = original;
      damaged[offset] ^= static_cast<std::uint8_t>(1u << bit);
      FlashImage image;
      EXPECT_EQ(prepareImage(damaged, image), ImageStatus::WrongCrc)
          << "bit " << bit << " of byte " << offset;
    }
  }
}

struct BandCase {
  const char* header;
  std::int32_t band;
};

class BandFromHeader : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandFromHeader, VhfAnywhereCaseSensitive) {
  const auto container = withTrailer(bytesOf(std::string(GetParam().header) + "\r\nPAYLOAD!"));
  FlashImage image;
  ASSERT_EQ(prepareImage(container, image), ImageStatus::Ready);
  EXPECT_EQ(image.split.band, GetParam().band);
  EXPECT_EQ(image.split.headerText, GetParam().header);
}

INSTANTIATE_TEST_SUITE_P(Headers, BandFromHeader,
                         ::testing::Values(BandCase{"KavorCryptUHFNMS", 1},
                                           BandCase{"KavorCryptVHFNMS", 2}, BandCase{"VHF", 2},
                                           BandCase{"xxVHFyy", 2}, BandCase{"KavorCryptvhfNMS", 1},
                                           BandCase{"VH F", 1}, BandCase{"", 1}));

TEST(SplitContainer, ByteAfterCrIsSkippedWhateverItIs) {
  const auto container = withTrailer(bytesOf("HDR\rZabcd"));
  const auto split = splitContainer(container);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->payloadOffset, 5u);
  EXPECT_EQ(split->payloadLength, 4u);
}

TEST(SplitContainer, EmptyPayloadRightAfterCrLf) {
  const auto split = splitContainer(withTrailer(bytesOf("HDR\r\n")));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->payloadLength, 0u);
}

// Malformed containers: each is refused, and the scan never looks past the covered bytes. The
// bytes live in a buffer with guard bytes around them; a CR in the guard must not be found.
class MalformedContainer : public ::testing::TestWithParam<std::vector<std::uint8_t>> {};

TEST_P(MalformedContainer, RefusedWithoutReadingPastTheCoveredBytes) {
  std::vector<std::uint8_t> guarded{0x0D, 0x0D};
  const auto& bytes = GetParam();
  guarded.insert(guarded.end(), bytes.begin(), bytes.end());
  guarded.insert(guarded.end(), {0x0D, 0x0A, 0x0D, 0x0A});
  const std::span<const std::uint8_t> container(guarded.data() + 2, bytes.size());

  EXPECT_FALSE(splitContainer(container));
  FlashImage image;
  EXPECT_EQ(prepareImage({container.begin(), container.end()}, image), ImageStatus::NotValid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedContainer,
    ::testing::Values(std::vector<std::uint8_t>{},                  // nothing at all
                      std::vector<std::uint8_t>{0x12},              // shorter than the trailer
                      withTrailer({}),                              // only a trailer
                      withTrailer(bytesOf("NO LINE END AT ALL")),   // no CR in the covered bytes
                      withTrailer(bytesOf("HEADER\r")),             // CR as the last covered byte
                      withTrailer(bytesOf("\r"))));

TEST(MalformedContainer, CrOnlyInTheTrailerIsNotAHeaderEnd) {
  // The trailer's own bytes are not part of the header line even when one of them is CR.
  std::vector<std::uint8_t> container = bytesOf("HEADERTEXT");
  container.push_back(0x0D);
  container.push_back(0x0A);
  EXPECT_FALSE(splitContainer(container));
}

}  // namespace
}  // namespace r7k
