/*
 * Pins three things: the starting values of a CMassFlash_3069 job record, the running totals of
 * the flash block table, and the mapping from result codes to the texts the user reads. Listed
 * codes must give their exact text, every other code gives one default text, and code 101 appends
 * initErrorDetail as a signed decimal number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "job/flash_blocks.h"
#include "job/mass_flash_3069.h"

namespace r7k {
namespace {

// A fresh record has port 1 and every flag, counter, result and pointer at zero or null; changing
// a default initializer breaks this test.
TEST(JobRecord, FreshRecordStartValues) {
  const CMassFlash_3069 job;
  EXPECT_EQ(job.portNumber, 1);
  EXPECT_EQ(job.identifyModem, 0);
  EXPECT_EQ(job.confirmMismatch, 0);
  EXPECT_EQ(job.requireModelId, 0);
  EXPECT_EQ(job.cryptImage, 0);
  EXPECT_EQ(job.cancelRequested, 0);
  EXPECT_EQ(job.band, 0);
  EXPECT_EQ(job.speedSelector, 0);
  EXPECT_EQ(job.bytesProgrammed, 0u);
  EXPECT_EQ(job.initErrorDetail, 0);
  EXPECT_EQ(job.resultCode, 0);
  EXPECT_EQ(job.payloadLength, 0u);
  EXPECT_EQ(job.payload, nullptr);
  EXPECT_EQ(job.sendCursor, nullptr);
  EXPECT_EQ(job.initBarWindow, nullptr);
  EXPECT_EQ(job.progBarWindow, nullptr);
  EXPECT_EQ(job.dialogWindow, nullptr);
}

TEST(FlashBlocks, RunningSums) {
  std::vector<std::uint32_t> sums(flashBlockSizes.size());
  // partial_sum turns the block sizes into end offsets: eight 4096-byte blocks reach 32768, one
  // 32768-byte block reaches 65536, and seven 65536-byte blocks reach 524288, which makes 16
  // blocks in all.
  std::partial_sum(flashBlockSizes.begin(), flashBlockSizes.end(), sums.begin());
  const std::vector<std::uint32_t> expected = {
      4096,   8192,   12288,  16384,  20480,  24576,  28672,  32768,
      65536,  131072, 196608, 262144, 327680, 393216, 458752, 524288};
  EXPECT_EQ(sums, expected);
}

// The texts come from the table the user reads; written out here independently of the code.
struct TextCase {
  std::int32_t code;
  const char* text;
};

class ResultTextOf : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResultTextOf, Code) {
  const CMassFlash_3069 job;
  EXPECT_EQ(job.ResultText(GetParam().code), GetParam().text);
}

// The texts are compared byte for byte, spelling and trailing spaces included. Decimal and hex
// literals are mixed, so neighbouring codes interleave: 0x11 is 17, 0x2A is 42, 0x51 is 81 (next
// to 85) and 0x80 is 128.
INSTANTIATE_TEST_SUITE_P(
    Listed, ResultTextOf,
    ::testing::Values(
        TextCase{0, "Programming completed succesfully!"},
        TextCase{1, "ERROR: Couldn't find Kavor Modem!"},
        TextCase{2, "ERROR: Modem didn't reply to 0x55!"},
        TextCase{3, "ERROR: No response from the modem!!!\r\nCheck the selected port, the power "
                    "supply, the serial cable and set the modem to the programming mode."},
        TextCase{4, "ERROR: Modem didn't reply to sent loader byte!"},
        TextCase{5, "ERROR: Modem didn't reply right to send loader byte!"},
        TextCase{6, "ERROR: Modem didn't send erase status byte!"},
        TextCase{7, "ERROR: Modem couldn't erase properly!"},
        TextCase{8, "ERROR: Loader didn't reply to ENQ!"},
        TextCase{9, "ERROR: Loader didn't send CRC!"},
        TextCase{10, "ERROR: Loader has wrong CRC!"},
        TextCase{11, "ERROR: Hitachi couldn't burn (NAK), tried 50 times!"},
        TextCase{12, "ERROR: Hitachi couldn't program (CAN)!"},
        TextCase{0x11, "ERROR: Sum check error"}, TextCase{0x12, "ERROR: Program size error"},
        TextCase{0x21, "ERROR: Device code mismatch error"},
        TextCase{0x22, "ERROR: Clock mode mismatch error"},
        TextCase{0x24, "ERROR: Bit rate selection error"},
        TextCase{0x25, "ERROR: Input frequency error"},
        TextCase{0x26, "ERROR: Multiplication ratio error"},
        TextCase{0x27, "ERROR: Operation frequency error"},
        TextCase{0x29, "ERROR: Block number error"}, TextCase{0x2A, "ERROR: Address error"},
        TextCase{0x2B, "ERROR: Data length error"},
        TextCase{48, "ERROR: Couldn't open com port!"},
        TextCase{49, "ERROR: Wrong CRC after decrypting! Check file!"},
        TextCase{50, "ERROR: Wrong key or file isn't correct!"},
        TextCase{51, "ERROR: Not a valid file!"}, TextCase{0x51, "ERROR: Erasure error"},
        TextCase{0x52, "ERROR: Erasure incompletion error"},
        TextCase{0x53, "ERROR: Programming error"}, TextCase{0x54, "ERROR: Selection error"},
        TextCase{85, "ERROR: Modem software not suitable for this modem type!"},
        TextCase{96, "ERROR: No ack after sending user program packet"},
        TextCase{97, "ERROR: Modem didn't reply to QVFLASH modem right!"},
        TextCase{98, "User interrupted flashing!"},
        TextCase{99, "ERROR: Serialport speed change failure !"},
        TextCase{100, "ERROR: Data packet (128 bytes) programming failure !"},
        TextCase{113, "ERROR: Board not in plase ! "},
        TextCase{0x80, "ERROR: Command error"},
        TextCase{0xFF, "ERROR: Bit-rate-adjustment confirmation error"},
        TextCase{65535, "Port not enabled!"}));

class UnlistedCode : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(UnlistedCode, GetsTheDefaultText) {
  const CMassFlash_3069 job;
  EXPECT_EQ(job.ResultText(GetParam()), "ERROR: Unknown error occured!");
}

// Each unlisted code sits next to a listed one: 13 after 12, 35 (0x23) between 0x22 and 0x24, 52
// after 51, 86 after 85, 112 and 114 around 113, 127 and 129 around 0x80, 254 and 256 around 0xFF,
// and 65534 and 65536 around 65535. The negative values cover the signed range.
INSTANTIATE_TEST_SUITE_P(Codes, UnlistedCode,
                         ::testing::Values(13, 16, 19, 35, 40, 44, 52, 86, 95, 102, 112, 114, 127,
                                           129, 254, 256, 65534, 65536, -1, -128));

// initErrorDetail starts at 0, so a fresh record's text ends in " 0"; a negative detail keeps its
// minus sign.
TEST(ResultText, InitializationErrorCarriesTheDetail) {
  CMassFlash_3069 job;
  EXPECT_EQ(job.ResultText(101), "ERROR: Initialization error ! 0");
  job.initErrorDetail = -7;
  EXPECT_EQ(job.ResultText(101), "ERROR: Initialization error ! -7");
}

// Code 3's text holds a single CR LF pair. Counting CR and LF separately also catches a stray lone
// CR or LF elsewhere in the text.
TEST(ResultText, CodeThreeHasExactlyOneLineBreak) {
  const std::string text = CMassFlash_3069().ResultText(3);
  const auto first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("\r\n", first + 1), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace r7k
