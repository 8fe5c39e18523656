// The seam's wait for input: on the fake it moves the virtual clock to the next arrival or by the
// whole time; on a pseudo-terminal it wakes when a byte comes and never spins on a dead device.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/serial_api.h"
#include "platform/testing/fake_serial_api.h"
#include "pty_fixture.h"
#include "serial/comm95.h"
#include "serial/direct_serial.h"

namespace r7k {
namespace {

using platform::FakeSerialApi;
using Clock = std::chrono::steady_clock;

TEST(FakeWaitForInput, MovesTheClockToTheArrivalOrByTheWholeTime) {
  FakeSerialApi fake;
  const platform::Handle h = fake.CreateFile("\\\\.\\COM1", false);
  const std::uint64_t t0 = fake.now();

  // Bytes already there: true, no time passes.
  fake.pushInput("a");
  EXPECT_TRUE(fake.WaitForInput(h, 10));
  EXPECT_EQ(fake.now(), t0);
  char byte = 0;
  std::uint32_t got = 0;
  ASSERT_TRUE(fake.ReadFile(h, &byte, 1, &got, nullptr));

  // An arrival inside the time, and one exactly at its end, end the wait there.
  fake.pushInputAt(t0 + 7, "b");
  EXPECT_TRUE(fake.WaitForInput(h, 10));
  EXPECT_EQ(fake.now(), t0 + 7);
  ASSERT_TRUE(fake.ReadFile(h, &byte, 1, &got, nullptr));
  fake.pushInputAt(t0 + 17, "c");
  EXPECT_TRUE(fake.WaitForInput(h, 10));
  EXPECT_EQ(fake.now(), t0 + 17);
  ASSERT_TRUE(fake.ReadFile(h, &byte, 1, &got, nullptr));

  // An arrival after the time leaves it scheduled; the wait takes the whole time.
  fake.pushInputAt(t0 + 40, "d");
  EXPECT_FALSE(fake.WaitForInput(h, 10));
  EXPECT_EQ(fake.now(), t0 + 27);
  EXPECT_EQ(fake.pendingInput(), 0u);
  EXPECT_EQ(fake.countOf("WaitForInput"), 4u);
}

TEST(FakeWaitForInput, DeviceThatCannotBringBytesTakesTheWholeTime) {
  FakeSerialApi fake;
  const std::uint64_t t0 = fake.now();
  EXPECT_FALSE(fake.WaitForInput(platform::INVALID_HANDLE_VALUE, 25));
  EXPECT_EQ(fake.now(), t0 + 25);

  const platform::Handle h = fake.CreateFile("\\\\.\\COM1", false);
  fake.pushInputAt(t0 + 30, "late");
  fake.disconnect();
  EXPECT_FALSE(fake.WaitForInput(h, 25));
  EXPECT_EQ(fake.now(), t0 + 50);
}

double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using PtyWait = PtyTest;

TEST_F(PtyWait, WakesWhenAByteArrivesAndTimesOutWithout) {
  const int master = publish(2);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(2, 38400, 8, 0));
  auto& api = platform::serialApi();
  const platform::Handle h = link.port->portHandle;

  auto start = Clock::now();
  EXPECT_FALSE(api.WaitForInput(h, 60));
  EXPECT_GE(msSince(start), 59.0);

  std::thread modem([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeMaster(master, "x");
  });
  start = Clock::now();
  EXPECT_TRUE(api.WaitForInput(h, 10000));
  EXPECT_LT(msSince(start), 5000.0) << "woken by the byte, not by the time";
  modem.join();

  // The byte is still there to be read: the wait takes nothing.
  EXPECT_TRUE(api.WaitForInput(h, 0));
  std::uint8_t byte = 0;
  EXPECT_EQ(link.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

TEST_F(PtyWait, HungUpDeviceWaitsOutTheTimeWithoutSpinning) {
  const int master = publish(3);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(3, 38400, 8, 0));
  closeMaster(master);
  const auto start = Clock::now();
  const double cpuBefore = threadCpuMs();
  EXPECT_FALSE(platform::serialApi().WaitForInput(link.port->portHandle, 1000));
  EXPECT_GE(msSince(start), 999.0);
  // A busy loop would burn a good share of that second even on a crowded machine.
  EXPECT_LT(threadCpuMs() - cpuBefore, 100.0);

  // So does the link's timed read built on it.
  std::uint8_t buffer[8];
  const double cpuBeforeRead = threadCpuMs();
  EXPECT_EQ(link.ReadWithTimeout(buffer, sizeof buffer, 1000), 0);
  EXPECT_LT(threadCpuMs() - cpuBeforeRead, 100.0);
}

TEST_F(PtyWait, UnknownHandleWaitsOutTheTime) {
  const auto start = Clock::now();
  EXPECT_FALSE(platform::serialApi().WaitForInput(platform::INVALID_HANDLE_VALUE, 30));
  EXPECT_GE(msSince(start), 29.0);
}

}  // namespace
}  // namespace r7k
