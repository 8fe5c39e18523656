/*
 * Drives CDirectSerial on pseudo-terminals published under different COM numbers, with the test
 * acting as the modem on the master end. The tests cover raw data both ways, the 1024-byte cap on
 * one Read, ReadWithTimeout gathering pieces until its count or its limit, the line settings Open
 * and SetBaudRate leave on the master, purging, busy and missing ports, and a device that hangs
 * up. Each test publishes its own port, and the fixture closes the masters at tear-down.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_api.h"
#include "pty_fixture.h"
#include "serial/comm95.h"
#include "serial/direct_serial.h"

namespace r7k {
namespace {

using Strings = std::vector<std::string>;
using PtyLink = PtyTest;

// Builds the string from an explicit length, so zero bytes inside the data, as in the binary test,
// are kept.
std::string text(const std::uint8_t* bytes, std::int32_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

// Waits (bounded) until the port's input queue holds `count` bytes: the pseudo-terminal hands
// bytes over asynchronously.
bool waitForInput(const TLorvikCommPort& port, std::uint32_t count) {
  // Checks cbInQue through ClearCommError every 1 ms, up to 2000 times. It returns false rather
  // than failing, so callers wrap it in ASSERT_TRUE.
  auto& api = platform::serialApi();
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t errors = 0;
    platform::ComStat status;
    if (api.ClearCommError(port.portHandle, errors, status) && status.cbInQue >= count) return true;
    api.Sleep(1);
  }
  return false;
}

TEST_F(PtyLink, WritesAndReadsBothWays) {
  const int master = publish(4);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(4, 9600, 8, 0)) << ::testing::PrintToString(boxTexts());
  EXPECT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>("MJDUHFV"), 7), 7);
  EXPECT_EQ(readMaster(master, 7), "MJDUHFV");

  const std::string binary("\x00\x0d\x0a\x11\x13\x03\xff", 7);  // raw: nothing translated
  writeMaster(master, binary);
  std::uint8_t buffer[64] = {};
  // Returns as soon as the 7 bytes are collected, well before the 5000 limit.
  EXPECT_EQ(link.ReadWithTimeout(buffer, 7, 5000), 7);
  EXPECT_EQ(text(buffer, 7), binary);
  link.Close();
  EXPECT_FALSE(link.portOpen);
  EXPECT_TRUE(boxes.boxes().empty()) << "DTR on a port without modem lines fails quietly";
}

// With nothing written, Read and a zero-limit ReadWithTimeout must both return 0 without blocking.
TEST_F(PtyLink, ReadReturnsAtOnceWithNothing) {
  publish(1);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(1, 9600, 8, 0));
  std::uint8_t buffer[16];
  EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(link.ReadWithTimeout(buffer, sizeof buffer, 0), 0);
}

TEST_F(PtyLink, ReadIsCappedAt1024) {
  const int master = publish(2);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(2, 9600, 8, 0));
  std::string sent;
  for (int i = 0; i < 2047; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  writeMaster(master, sent);
  // Waiting until all 2047 bytes are queued keeps the 1024 and 1023 split from depending on
  // timing. The letter pattern makes the joined comparison catch reordering.
  ASSERT_TRUE(waitForInput(*link.port, 2047));
  std::vector<std::uint8_t> buffer(4096);
  EXPECT_EQ(link.Read(buffer.data(), 2047), 1024);
  EXPECT_EQ(link.Read(buffer.data() + 1024, 2047), 1023);
  EXPECT_EQ(text(buffer.data(), 2047), sent);
}

TEST_F(PtyLink, ReadWithTimeoutCollectsAReplyInThreePiecesAndStopsAtItsLimit) {
  const int master = publish(3);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(3, 38400, 8, 0));
  // Sends 3 + 5 + 2 = 10 bytes, 30 ms apart, which equals the requested count. ReadWithTimeout
  // therefore returns 10 after the last piece, long before 5000.
  std::thread modem([&] {
    writeMaster(master, "R7K");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    writeMaster(master, "_UHF ");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    writeMaster(master, "ok");
  });
  std::uint8_t buffer[64] = {};
  const std::int32_t got = link.ReadWithTimeout(buffer, 10, 5000);
  modem.join();
  EXPECT_EQ(got, 10);
  EXPECT_EQ(text(buffer, got), "R7K_UHF ok");

  writeMaster(master, "short");
  // Only 5 of the 20 bytes asked for arrive, so the 200 limit ends the wait with 5.
  EXPECT_EQ(link.ReadWithTimeout(buffer, 20, 200), 5) << "the limit ends the wait";
  EXPECT_EQ(text(buffer, 5), "short");
}

TEST_F(PtyLink, SpeedIsVisibleOnTheMasterSide) {
  const int master = publish(5);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(5, 9600, 8, 0));
  // Open(…, 9600, 8, 0) is expected to leave 9600 baud, 8 bits, no parity, one stop bit and no
  // RTS/CTS, in non-canonical mode without echo.
  EXPECT_EQ(outputSpeed(master), B9600);
  const termios t = attributes(master);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  link.SetBaudRate(38400);
  EXPECT_EQ(outputSpeed(master), B38400);
  link.SetBaudRate(115200);
  EXPECT_EQ(outputSpeed(master), B115200);
  link.SetBaudRate(19200);  // not one of the link's speeds: unchanged
  EXPECT_EQ(outputSpeed(master), B115200);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PtyLink, PurgeDiscardsPendingInput) {
  const int master = publish(6);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(6, 9600, 8, 0));
  writeMaster(master, "stale");
  // The purge comes only after the bytes are known to be queued, so flushrx really discards them
  // instead of racing with their arrival.
  ASSERT_TRUE(waitForInput(*link.port, 5));
  link.port->flushrx();
  std::uint8_t buffer[16];
  EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
  writeMaster(master, "fresh");
  EXPECT_EQ(link.ReadWithTimeout(buffer, 5, 5000), 5);
  EXPECT_EQ(text(buffer, 5), "fresh");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PtyLink, BusyPortIsRefused) {
  publish(7);
  CDirectSerial first, second;
  // The refused second Open shows a box and leaves its handle invalid. Once the first link closes,
  // the same object can open the port.
  ASSERT_TRUE(first.Open(7, 9600, 8, 0));
  EXPECT_FALSE(second.Open(7, 9600, 8, 0));
  EXPECT_EQ(boxTexts(), Strings{"Port COM7 doesn't exist or is already in use | Error opening port"});
  EXPECT_EQ(second.port->portHandle, platform::INVALID_HANDLE_VALUE);
  first.Close();
  EXPECT_TRUE(second.Open(7, 9600, 8, 0)) << "free again once the first closed it";
}

TEST_F(PtyLink, MissingPortIsRefused) {
  CDirectSerial link;
  EXPECT_FALSE(link.Open(9, 9600, 8, 0));
  EXPECT_EQ(boxTexts(), Strings{"Port COM9 doesn't exist or is already in use | Error opening port"});
}

TEST_F(PtyLink, PortThatDisappearsGivesZeroBytesNotACrashOrHang) {
  const int master = publish(8);
  CDirectSerial link;
  ASSERT_TRUE(link.Open(8, 9600, 8, 0));
  // After the hang-up, Read, ReadWithTimeout and Write all give 0. Close still clears portOpen and
  // the handle.
  closeMaster(master);
  std::uint8_t buffer[64];
  EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(link.ReadWithTimeout(buffer, sizeof buffer, 100), 0);
  EXPECT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>("hello"), 5), 0);
  link.SetBaudRate(38400);  // on a device that is gone: no crash, no hang
  link.Close();
  EXPECT_FALSE(link.portOpen);
  EXPECT_EQ(link.port->portHandle, platform::INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace r7k
