/*
 * Checks the FakeSerialApi test double itself. It covers failure injection (on the nth call, on
 * every call, with a chosen last error, or by throwing), exclusive opening of a device, handle
 * counting, input scheduled on a virtual clock that Sleep and advance move, the write hook,
 * purging, disconnection, and WaitCommEvent waking from another thread.
 */
#include "platform/testing/fake_serial_api.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace r7k::platform {
namespace {

// Makes one non-overlapped ReadFile of up to 64 bytes and returns whatever had arrived.
std::string readAll(FakeSerialApi& fake, Handle h) {
  char buffer[64];
  std::uint32_t got = 0;
  fake.ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  return std::string(buffer, got);
}

// With a count of 2, only the second call fails, and the third succeeds again. Without a count,
// every call fails. countOf also counts the failed calls, which gives 3.
TEST(FakeSerialApi, FailsTheNthCallOnlyOrEveryCall) {
  FakeSerialApi fake;
  const Handle h = fake.CreateFile("\\\\.\\COM1", false);
  fake.failCall("SetupComm", 2);
  EXPECT_TRUE(fake.SetupComm(h, 1, 1));
  EXPECT_FALSE(fake.SetupComm(h, 1, 1));
  EXPECT_TRUE(fake.SetupComm(h, 1, 1));
  // This error code is what GetLastError reports after an injected failure.
  fake.setFailureError(87);
  fake.failCall("PurgeComm");
  EXPECT_FALSE(fake.PurgeComm(h, PURGE_RXCLEAR));
  EXPECT_FALSE(fake.PurgeComm(h, PURGE_RXCLEAR));
  EXPECT_EQ(fake.GetLastError(), 87u);
  fake.failCall("ClearCommError", 1, FakeSerialApi::Failure::Throw);
  std::uint32_t errors = 0;
  ComStat status;
  EXPECT_THROW(fake.ClearCommError(h, errors, status), std::runtime_error);
  EXPECT_EQ(fake.countOf("SetupComm"), 3u);
}

// A device path can be open only once at a time. Events count as handles, and closing a handle
// twice fails the second time.
TEST(FakeSerialApi, DeviceIsExclusiveAndHandlesAreCounted) {
  FakeSerialApi fake;
  const Handle h = fake.CreateFile("\\\\.\\COM1", false);
  EXPECT_EQ(fake.CreateFile("\\\\.\\COM1", false), INVALID_HANDLE_VALUE);
  const Handle e = fake.CreateEvent();
  EXPECT_EQ(fake.openHandleCount(), 2u);
  EXPECT_TRUE(fake.CloseHandle(e));
  EXPECT_TRUE(fake.CloseHandle(h));
  EXPECT_FALSE(fake.CloseHandle(h));
  EXPECT_EQ(fake.openHandleCount(), 0u);
}

// The write hook schedules a reply 100 ms after a one-byte 0x05 write. Sleep moves the clock, so
// the reply is not there at 99 ms and is there at 100 ms.
TEST(FakeSerialApi, PlaysAModemOnAVirtualClock) {
  FakeSerialApi fake;
  const Handle h = fake.CreateFile("\\\\.\\COM1", false);
  fake.onWrite([&](std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 1 && bytes[0] == 0x05) fake.pushInputAt(fake.now() + 100, "\x06");
  });
  const std::uint8_t enq = 0x05;
  std::uint32_t written = 0;
  ASSERT_TRUE(fake.WriteFile(h, &enq, 1, &written, nullptr));
  EXPECT_EQ(readAll(fake, h), "");
  fake.Sleep(99);
  EXPECT_EQ(readAll(fake, h), "");
  fake.Sleep(1);
  EXPECT_EQ(readAll(fake, h), "\x06");
  EXPECT_EQ(fake.written(), std::vector<std::uint8_t>{0x05});
  // monotonicMs follows the same virtual clock as now.
  EXPECT_EQ(fake.monotonicMs(), fake.now());
}

// Purging drops input that has already arrived but keeps input scheduled for later. After
// disconnect, writes fail and report 0 bytes written.
TEST(FakeSerialApi, PurgeDropsArrivedInputAndDisconnectFailsIo) {
  FakeSerialApi fake;
  const Handle h = fake.CreateFile("\\\\.\\COM1", false);
  fake.pushInput("old");
  fake.pushInputAt(fake.now() + 10, "new");
  EXPECT_TRUE(fake.PurgeComm(h, PURGE_RXCLEAR));
  fake.advance(10);
  EXPECT_EQ(readAll(fake, h), "new");
  fake.disconnect();
  std::uint32_t written = 5;
  EXPECT_FALSE(fake.WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
}

// WaitCommEvent returns true with EV_RXCHAR when another thread pushes input. It returns false
// when another thread closes the handle during the wait.
TEST(FakeSerialApi, WaitCommEventWakesForInputFromAnotherThreadAndOnClose) {
  FakeSerialApi fake;
  const Handle h = fake.CreateFile("\\\\.\\COM1", true);
  ASSERT_TRUE(fake.SetCommMask(h, EV_RXCHAR));
  std::thread modem([&] { fake.pushInput("a"); });
  std::uint32_t mask = 0;
  EXPECT_TRUE(fake.WaitCommEvent(h, mask));
  EXPECT_EQ(mask, EV_RXCHAR);
  modem.join();
  EXPECT_EQ(readAll(fake, h), "a");

  std::thread closer([&] { fake.CloseHandle(h); });
  EXPECT_FALSE(fake.WaitCommEvent(h, mask));
  closer.join();
}

}  // namespace
}  // namespace r7k::platform
