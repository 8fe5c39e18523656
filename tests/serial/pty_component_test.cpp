/*
 * Opens a TLorvikCommPort on a pseudo-terminal published as COM3 and checks each setting twice: on
 * the master end's termios attributes, which show what the kernel holds, and through the layer's
 * GetCommState, which shows what the layer reports. SetUp opens the port before every test, so
 * each test starts with an open device. The second half calls the POSIX layer directly on that
 * same handle: busy and non-terminal opens, per-thread last error, read time-outs, events with
 * completed background writes, closing during a wait, and the input queue count. An empty box list
 * means no error message was shown.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_api.h"
#include "pty_fixture.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

using Strings = std::vector<std::string>;
// Compared against the CBAUD field of the master's c_cflag. A rate with no standard B constant,
// such as br128000, is expected to leave this code there instead of a B value.
constexpr tcflag_t kBother = 0010000;  // the termios code of a rate given in numbers

// A component opened on a published pseudo-terminal.
class PtyComponent : public PtyTest {
 protected:
  // The pseudo-terminal is published before aukaise, because the port is found by its COM name in
  // the fixture's ports folder. A failed ASSERT here ends the test and prints the recorded boxes.
  void SetUp() override {
    PtyTest::SetUp();
    master = publish(3);
    port.Portin_nro = COM3;
    port.aukaise();
    ASSERT_TRUE(port.isOpen) << ::testing::PrintToString(boxTexts());
  }
  // On failure this records an EXPECT failure and returns the Dcb untouched, so later comparisons
  // fail visibly rather than crash.
  platform::Dcb deviceState() {
    platform::Dcb d;
    EXPECT_TRUE(platform::serialApi().GetCommState(port.portHandle, d));
    return d;
  }

  int master = -1;
  TLorvikCommPort port;
};

// Runs DriverTakesTheRate once per TBaudRate value listed in the instantiation below.
class PtyEveryRate : public PtyComponent, public ::testing::WithParamInterface<TBaudRate> {};

TEST_P(PtyEveryRate, DriverTakesTheRate) {
  port.vaihda_bitti_nop(GetParam());
  EXPECT_TRUE(boxes.boxes().empty());
  // bitRateOf gives the number for the enum value. The layer must report that number back,
  // including for rates that take the numeric path.
  EXPECT_EQ(deviceState().BaudRate, bitRateOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(AllOfTBaudRate, PtyEveryRate,
                         ::testing::Values(br___300, br___600, br__1200, br__2400, br__4800,
                                           br__9600, br_19200, br_38400, br_57600, br115200,
                                           br128000, br230400, br256000, br460800, br921600));

// Checks the switch in both directions. First br128000 must use kBother. Then br__4800 must
// replace it with the standard B4800 code, so the numeric code does not stay behind.
TEST_F(PtyComponent, CustomRatesGoThroughTheNumericCode) {
  port.vaihda_bitti_nop(br128000);
  EXPECT_EQ(attributes(master).c_cflag & CBAUD, kBother);
  port.vaihda_bitti_nop(br__4800);
  EXPECT_EQ(outputSpeed(master), B4800);
}

// A pseudo-terminal keeps the odd/stick bits of the parity but, having no wire, always reports 8
// data bits without parity enabled; the layer reports the framing it was given.
TEST_F(PtyComponent, ParityIncludingMarkAndSpace) {
  // Pairs each parity setting with the PARODD and CMSPAR bits the master is expected to show.
  struct Case {
    TParityBits parity;
    tcflag_t bits;
  };
  // Mark sets odd plus stick, Space sets stick alone, and Even and None both leave these bits
  // clear. PARENB is not checked, because the pseudo-terminal drops it.
  for (const Case c : {Case{pbOdd, PARODD}, Case{pbEven, 0}, Case{pbMark, PARODD | CMSPAR},
                       Case{pbSpace, CMSPAR}, Case{_pbNone, 0}}) {
    port.vaihda_pariteetti(c.parity);
    EXPECT_EQ(attributes(master).c_cflag & (PARODD | CMSPAR), c.bits) << c.parity;
    EXPECT_EQ(deviceState().Parity, c.parity);
  }
  EXPECT_TRUE(boxes.boxes().empty());
}

// Four data bits and one and a half stop bits are each refused with a box, and the port stays open
// and usable.
TEST_F(PtyComponent, SettingsNoTtyTakesAreRefusedAndTheLineKeepsWorking) {
  port.vaihda_bitti_luku(db_4_Four);
  port.vaihda_stop(sbOnePointFive);
  EXPECT_EQ(boxTexts(), (Strings{"Port COM3 can't set it's parameter ! 4 | Port set failed",
                                 "Port COM3 can't set it's parameter ! 8 | Port set failed"}));
  EXPECT_EQ(attributes(master).c_cflag & CSTOPB, 0u) << "left as it was";
  port.vaihda_bitti_luku(db_7_Seven);  // the refused stop bits ride along: still refused
  port.vaihda_stop(sbTwo);
  // Only one box is added over the next two calls. The data-bit change is refused because it
  // carries the stored 1.5 stop bits. The change to two stop bits then goes out together with the
  // 7 data bits, as CSTOPB and ByteSize show.
  EXPECT_EQ(boxes.boxes().size(), 3u);
  EXPECT_EQ(attributes(master).c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  EXPECT_EQ(deviceState().ByteSize, 7);
  EXPECT_EQ(port.WriteDirect("ok", 2), 2);
  EXPECT_EQ(readMaster(master, 2), "ok");
}

// The open fails on four data bits and leaves isOpen false. The second open only succeeds if the
// refused open released the device, because a busy pseudo-terminal refuses another open (see
// SecondOpenOfABusyPortFails).
TEST_F(PtyComponent, OpeningWithFourDataBitsFails) {
  port.sulje();
  port.vaihda_bitti_luku(db_4_Four);
  port.aukaise();
  EXPECT_FALSE(port.isOpen);
  EXPECT_EQ(boxTexts().back(), "Port COM3 can't set selected parameters ! | Error opening port");
  port.vaihda_bitti_luku(db_8_Eight);
  port.aukaise();
  EXPECT_TRUE(port.isOpen) << "the refused open left the device free";
}

TEST_F(PtyComponent, FlowControlSettings) {
  // The XON and XOFF characters are set before the flow change, so they reach VSTART and VSTOP
  // when vaihda_kattely writes the flow settings.
  port.dcb_xonchar('A');
  port.dcb_xoffchar('B');
  port.vaihda_kattely(fcXONXOFF);
  termios t = attributes(master);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(t.c_cc[VSTART], 'A');
  EXPECT_EQ(t.c_cc[VSTOP], 'B');
  port.vaihda_kattely(fcNone);
  // Setting RTSmode alone is not checked. The second fcNone call sends it out, and the test then
  // expects CRTSCTS set while IXON and IXOFF stay cleared.
  port.RTSmode = rtsHANDSHAKE;
  port.vaihda_kattely(fcNone);  // writes the whole flow table, RTS/CTS included
  t = attributes(master);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
  EXPECT_TRUE(boxes.boxes().empty());
}

// Modem-line calls fail at the layer, yet the component reads DSR and CTS as false, shows no box,
// and can still write.
TEST_F(PtyComponent, ModemLinesOfAPseudoTerminalFailQuietly) {
  auto& api = platform::serialApi();
  EXPECT_FALSE(api.EscapeCommFunction(port.portHandle, platform::SETDTR));
  EXPECT_FALSE(port.DSR_status());
  EXPECT_FALSE(port.CTS_status());
  port.setdtrline(true);
  port.setrtsline(false);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(port.WriteDirect("x", 1), 1);
}

TEST_F(PtyComponent, LargeWriteIsHandedOverWhole) {
  // More than the pseudo-terminal buffers at once: the write waits for the reader.
  std::string sent(64 * 1024, '\0');
  // The byte pattern i * 7 makes a shifted or lost chunk show up in the comparison. The reader
  // thread starts before WriteDirect, which waits until the far end has taken everything.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] { received = readMaster(master, sent.size()); });
  EXPECT_EQ(port.WriteDirect(sent.data(), static_cast<int>(sent.size())),
            static_cast<int>(sent.size()));
  reader.join();
  EXPECT_EQ(received, sent);
}

TEST_F(PtyComponent, ReadDirectOnAHungUpPortIsZero) {
  // Closing the master hangs up the line. ReadDirect must turn the input count of 99 into 0, and
  // the returned block is released with std::free.
  closeMaster(master);
  port.vaihda_rx_raja(100);
  unsigned long count = 99;
  char* block = port.ReadDirect(&count);
  EXPECT_EQ(count, 0u);
  std::free(block);
  port.sulje();
  EXPECT_FALSE(port.isOpen);
}

// The POSIX layer's own calls, on the same published port.
using PosixLayer = PtyComponent;

// SetUp already holds COM3, so a second CreateFile through the device-path form must fail and
// leave a nonzero last error.
TEST_F(PosixLayer, SecondOpenOfABusyPortFails) {
  auto& api = platform::serialApi();
  EXPECT_EQ(api.CreateFile("\\\\.\\COM3", false), platform::INVALID_HANDLE_VALUE);
  EXPECT_NE(api.GetLastError(), 0u);
}

TEST_F(PosixLayer, SomethingThatIsNoTerminalDoesNotOpen) {
  auto& api = platform::serialApi();
  // /dev/null is a device but not a terminal, and the second path does not exist. Both must fail,
  // and FormatMessage must give text for the last error.
  EXPECT_EQ(api.CreateFile("/dev/null", false), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(api.CreateFile("/nonexistent/tty", false), platform::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(api.FormatMessage(api.GetLastError()).empty());
}

TEST_F(PosixLayer, LastErrorBelongsToTheCallingThread) {
  auto& api = platform::serialApi();
  // Handle 12345 is not open, so PurgeComm fails. A new thread must then see 0, and the calling
  // thread must keep its own value.
  EXPECT_FALSE(api.PurgeComm(12345, platform::PURGE_RXCLEAR));
  const std::uint32_t here = api.GetLastError();
  EXPECT_NE(here, 0u);
  std::uint32_t there = 1;
  std::thread other([&] { there = api.GetLastError(); });
  other.join();
  EXPECT_EQ(there, 0u);
  EXPECT_EQ(api.GetLastError(), here);
}

TEST_F(PosixLayer, ReadTimeoutsAreHonoured) {
  auto& api = platform::serialApi();
  char buffer[8] = {};
  std::uint32_t got = 99;
  // A total time-out with nothing arriving: an empty, successful read once it runs out.
  ASSERT_TRUE(api.SetCommTimeouts(port.portHandle, {0, 0, 50, 0, 0}));
  EXPECT_TRUE(api.ReadFile(port.portHandle, buffer, 8, &got, nullptr));
  EXPECT_EQ(got, 0u);
  // All zero: the read waits until the whole count has come.
  ASSERT_TRUE(api.SetCommTimeouts(port.portHandle, {0, 0, 0, 0, 0}));
  // The bytes arrive in two writes 20 ms apart, 3 and then 5. Returning 8 shows that the all-zero
  // setting waited past the first piece instead of returning 3.
  std::thread modem([&] {
    writeMaster(master, "abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeMaster(master, "defgh");
  });
  EXPECT_TRUE(api.ReadFile(port.portHandle, buffer, 8, &got, nullptr));
  modem.join();
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

TEST_F(PosixLayer, EventsAndCompletedBackgroundOperations) {
  auto& api = platform::serialApi();
  const platform::Handle event = api.CreateEvent();
  ASSERT_NE(event, platform::NULL_HANDLE);
  // The new event starts unsignalled. The write completes at once and signals it, and the
  // following zero-time wait shows the signal was used up. The second CloseHandle fails because
  // the handle is already gone.
  EXPECT_EQ(api.WaitForSingleObject(event, 0), platform::WAIT_TIMEOUT);
  platform::Overlapped record;
  record.hEvent = event;
  std::uint32_t written = 0;
  EXPECT_TRUE(api.WriteFile(port.portHandle, "xyz", 3, &written, &record));
  EXPECT_EQ(api.WaitForSingleObject(event, 1000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(api.WaitForSingleObject(event, 0), platform::WAIT_TIMEOUT) << "auto-reset";
  std::uint32_t transferred = 0;
  EXPECT_TRUE(api.GetOverlappedResult(port.portHandle, record, transferred, false));
  EXPECT_EQ(transferred, 3u);
  EXPECT_EQ(readMaster(master, 3), "xyz");
  EXPECT_TRUE(api.CloseHandle(event));
  EXPECT_FALSE(api.CloseHandle(event));
}

TEST_F(PosixLayer, ClosingTheHandleEndsAWaitForCommEvents) {
  auto& api = platform::serialApi();
  ASSERT_TRUE(api.SetCommMask(port.portHandle, platform::EV_RXCHAR));
  // Starts at -1 so a waiter that never stored a result is visible. It is atomic because the
  // waiter thread writes it.
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::uint32_t mask = 0;
    result = api.WaitCommEvent(port.portHandle, mask) ? 1 : 0;
  });
  // The 20 ms pause gives the waiter time to enter WaitCommEvent before sulje closes the handle
  // under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  port.sulje();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(PosixLayer, InputQueueCount) {
  auto& api = platform::serialApi();
  writeMaster(master, "12345");
  std::uint32_t errors = 0;
  platform::ComStat status;
  // Polls up to 2000 times with a 1 ms sleep, because the pseudo-terminal passes bytes on
  // asynchronously. This relies on ComStat starting with cbInQue below 5.
  for (int i = 0; i < 2000 && status.cbInQue < 5; ++i) {
    ASSERT_TRUE(api.ClearCommError(port.portHandle, errors, status));
    api.Sleep(1);
  }
  EXPECT_EQ(status.cbInQue, 5u);
  EXPECT_EQ(errors, 0u);
}

}  // namespace
}  // namespace r7k
