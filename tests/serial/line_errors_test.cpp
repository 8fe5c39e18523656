// The line errors that the Linux driver counts, told as ClearCommError's flags, and the query on a
// device whose driver keeps no counts.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "platform/posix/posix_line_errors.h"
#include "platform/serial_api.h"

namespace r7k {
namespace {

using platform::posix::LineErrorCounts;

// Holds the counts taken before and now, and the flags commErrorsBetween should give for them.
struct ErrorCase {
  const char* name;
  // The four counts are, in order, frame, overrun, parity and buffer overrun, as the cases show by
  // the flag each one gives.
  LineErrorCounts before, now;
  std::uint32_t flags;
};

class LineErrors : public ::testing::TestWithParam<ErrorCase> {};

// A flag is set for each count that differs between the two snapshots; the size of the change does
// not matter.
TEST_P(LineErrors, EveryCountThatMovedGivesItsFlag) {
  EXPECT_EQ(platform::posix::commErrorsBetween(GetParam().before, GetParam().now),
            GetParam().flags);
}

// A frame count going from kMax to 0 wrapped around, and it still counts as moved.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Counts, LineErrors,
    ::testing::Values(ErrorCase{"NoneMoved", {3, 4, 5, 6}, {3, 4, 5, 6}, 0},
                      ErrorCase{"Frame", {0, 0, 0, 0}, {1, 0, 0, 0}, platform::CE_FRAME},
                      ErrorCase{"Overrun", {0, 7, 0, 0}, {0, 9, 0, 0}, platform::CE_OVERRUN},
                      ErrorCase{"Parity", {0, 0, 2, 0}, {0, 0, 3, 0}, platform::CE_RXPARITY},
                      ErrorCase{"BufferOverrun", {0, 0, 0, 0}, {0, 0, 0, 1}, platform::CE_RXOVER},
                      ErrorCase{"All",
                                {1, 1, 1, 1},
                                {2, 2, 2, 2},
                                platform::CE_FRAME | platform::CE_OVERRUN | platform::CE_RXPARITY |
                                    platform::CE_RXOVER},
                      ErrorCase{
                          "TotalThatWrapped", {kMax, 0, 0, 0}, {0, 0, 0, 0}, platform::CE_FRAME}),
    [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal keeps no line error counts: the query still answers, with no errors.
TEST(LineErrorsOnPty, DriverWithoutCountsReportsNoErrors) {
  int master = -1, slave = -1;
  char name[256] = {};
  // openpty names the pseudo-terminal, and closing the slave end leaves only that name to open
  // through serialApi.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const platform::Handle h = platform::serialApi().CreateFile(name, false);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  // Preset to 99, so the test shows that the query writes 0 rather than leaving the value as it
  // was.
  std::uint32_t errors = 99;
  platform::ComStat status{};
  EXPECT_TRUE(platform::serialApi().ClearCommError(h, errors, status));
  EXPECT_EQ(errors, 0u);
  platform::serialApi().CloseHandle(h);
  ::close(master);
}

}  // namespace
}  // namespace r7k
