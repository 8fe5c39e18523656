/*
 * Tests LowLatency first through a fake device built from a flag getter and a flag setter, then on
 * a real pseudo-terminal. The rules checked: the low-latency bit is set when the hold is made, but
 * only if the device knows the request and lacks the bit. When the hold ends, only that bit is
 * cleared, so other flags changed in the meantime remain. A moved hold restores exactly once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/posix/posix_low_latency.h"

namespace r7k::platform::posix {
namespace {

// A driver's serial flags, with every write kept; `known` false plays a device that does not
// know the request.
struct FlagsDevice {
  bool known = true;
  int flags = 0;
  std::vector<int> written;

  LowLatency::Device device() {
    // When known is false the getter fails and leaves f untouched, like a driver that does not
    // know the request.
    return {[this](int& f) {
              if (known) f = flags;
              return known;
            },
            [this](int f) {
              written.push_back(f);
              flags = f;
              return true;
            }};
  }
};

constexpr int kLow = static_cast<int>(ASYNC_LOW_LATENCY);
// Unrelated flags that must come through both the set and the restore unchanged.
constexpr int kOtherFlags = static_cast<int>(ASYNC_SPD_HI | ASYNC_SKIP_TEST);

TEST(LowLatency, IsSetWhileThePortIsOpenAndOnlyItsFlagGoesBack) {
  FlagsDevice usb{true, kOtherFlags, {}};
  {
    const LowLatency held(usb.device());
    EXPECT_TRUE(held.set());
    EXPECT_EQ(usb.flags, kOtherFlags | kLow);
    // A bit added after the set must survive: the restore clears only the low-latency bit rather
    // than writing back the old flags, and it makes exactly two writes in all.
    usb.flags |= static_cast<int>(ASYNC_CALLOUT_NOHUP);  // changed by someone else meanwhile: stays
  }
  EXPECT_EQ(usb.flags, kOtherFlags | static_cast<int>(ASYNC_CALLOUT_NOHUP));
  EXPECT_EQ(usb.written.size(), 2u);
}

TEST(LowLatency, LeavesAloneADeviceThatHasItOrDoesNotKnowIt) {
  for (const bool known : {true, false}) {
    // A known device that already has the bit, and an unknown device whose getter fails, both give
    // set() false and receive no write.
    FlagsDevice device{known, kOtherFlags | (known ? kLow : 0), {}};
    {
      const LowLatency held(device.device());
      EXPECT_FALSE(held.set());
    }
    EXPECT_TRUE(device.written.empty()) << known;
  }
}

TEST(LowLatency, AMovedHoldRestoresOnce) {
  FlagsDevice usb{true, 0, {}};
  {
    LowLatency first(usb.device());
    std::optional<LowLatency> second(std::move(first));
    // The moved-from hold reports false and writes nothing when it ends, so the record is exactly
    // one set and one restore.
    EXPECT_FALSE(first.set());
    EXPECT_TRUE(second->set());
    second.reset();
    EXPECT_EQ(usb.flags, 0);
  }
  EXPECT_EQ(usb.written, (std::vector<int>{kLow, 0}));
}

// A pseudo-terminal has no serial flags: asking changes nothing and fails nothing.
TEST(LowLatency, APseudoTerminalIsLeftAlone) {
  // A real master/slave pair is opened so the slave is a live terminal; it has no serial flags to
  // read.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    const LowLatency held(slave);
    EXPECT_FALSE(held.set());
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace r7k::platform::posix
