/*
 * Tests CDirectSerial, which opens a TLorvikCommPort (link.port) through Open(port number, bit
 * rate, data bits, flow type), against the fake seam. The tests cover the settings Open writes,
 * which rate it opens at, how data bits and flow types map onto modes and DCB bits, the refusal of
 * a second Open, and the difference between Close and destruction. The ModemLinkIo fixture opens
 * COM1 at 9600 for the Read, Write and ReadWithTimeout tests, which run on the fake's virtual
 * clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_port_fixture.h"
#include "serial/comm95.h"
#include "serial/direct_serial.h"

namespace r7k {
namespace {

using Strings = std::vector<std::string>;
using ModemLink = FakePortTest;

// Turns count raw bytes into a string for comparison.
std::string text(const std::uint8_t* bytes, std::int32_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
}

// Open builds the "\\.\COMn" path from the number and opens without overlapped I/O. It sizes the
// driver queues at 1024 and 512, sets the notify levels to match, and sets valiaika to 20.
TEST_F(ModemLink, OpensWithTheModemsLineSettings) {
  CDirectSerial link;
  ASSERT_TRUE(link.Open(3, 9600, 8, 0));
  EXPECT_TRUE(link.portOpen);
  EXPECT_EQ(fake.lastCall("CreateFile")->path, "\\\\.\\COM3");
  EXPECT_FALSE(fake.lastCall("CreateFile")->overlapped);
  const auto setup = fake.lastCall("SetupComm");
  EXPECT_EQ(setup->value, 1024u);
  EXPECT_EQ(setup->value2, 512u);
  const platform::Dcb d = fake.lastCall("SetCommState")->dcb;
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, 0);
  EXPECT_EQ(d.StopBits, 0);
  EXPECT_EQ(d.XonChar, 17);
  EXPECT_EQ(d.XoffChar, 19);
  EXPECT_EQ(link.port->RX_notify, 1024);
  EXPECT_EQ(link.port->TX_notify, 512);
  EXPECT_EQ(link.port->valiaika, 20);
  EXPECT_TRUE(boxes.boxes().empty());
}

// Open's bit rate → the speed it opens with (after an optional SetBaudRate on the closed link).
struct SpeedCase {
  // 0 means that SetBaudRate is not called before Open.
  std::int32_t before;  // 0: none
  std::int32_t bitRate;
  std::uint32_t opensAt;
};

class ModemLinkSpeed : public FakePortTest, public ::testing::WithParamInterface<SpeedCase> {};

// Traced from the cases: an Open rate of 9600, 38400 or 115200 is used as given. 19200 falls back
// to 9600, or to 38400 if SetBaudRate(38400) came first. 57600 gives 9600 even after
// SetBaudRate(57600).
TEST_P(ModemLinkSpeed, OpensAt) {
  CDirectSerial link;
  if (GetParam().before != 0) link.SetBaudRate(GetParam().before);
  ASSERT_TRUE(link.Open(1, GetParam().bitRate, 8, 0));
  EXPECT_EQ(fake.lastCall("SetCommState")->dcb.BaudRate, GetParam().opensAt);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModemLinkSpeed,
                         ::testing::Values(SpeedCase{0, 9600, 9600}, SpeedCase{0, 38400, 38400},
                                           SpeedCase{0, 115200, 115200},
                                           SpeedCase{0, 19200, 9600},
                                           SpeedCase{38400, 19200, 38400},
                                           SpeedCase{115200, 9600, 9600},
                                           SpeedCase{57600, 57600, 9600}));

// Each pair is the data bits given to Open and the ByteSize expected in the DCB.
class ModemLinkDataBits : public FakePortTest,
                          public ::testing::WithParamInterface<std::pair<int, int>> {};

// 8 is kept as 8; every other value tried (7, 5, 0 and 9) becomes 7.
TEST_P(ModemLinkDataBits, EightOrElseSeven) {
  CDirectSerial link;
  ASSERT_TRUE(link.Open(1, 9600, static_cast<std::uint8_t>(GetParam().first), 0));
  EXPECT_EQ(fake.lastCall("SetCommState")->dcb.ByteSize, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ModemLinkDataBits,
                         ::testing::Values(std::pair{8, 8}, std::pair{7, 7}, std::pair{5, 7},
                                           std::pair{0, 7}, std::pair{9, 7}));

struct FlowTypeCase {
  std::int32_t flowType;
  TDtr dtr;
  TRts rts;
  TFlowControl flow;
  // The DTRline value that Open stores.
  bool dtrRaised;
  // The DCB bits Open is expected to write; fInX is checked against the same value as fOutX.
  std::uint8_t fDtrControl, fRtsControl, fOutxCtsFlow, fOutX;
};

class ModemLinkFlowType : public FakePortTest,
                          public ::testing::WithParamInterface<FlowTypeCase> {};

TEST_P(ModemLinkFlowType, SetsModesLinesAndBits) {
  const FlowTypeCase c = GetParam();
  CDirectSerial link;
  ASSERT_TRUE(link.Open(1, 9600, 8, c.flowType));
  EXPECT_EQ(link.port->DTRmode, c.dtr);
  EXPECT_EQ(link.port->RTSmode, c.rts);
  EXPECT_EQ(link.port->Kattely, c.flow);
  EXPECT_EQ(link.port->DTRline, c.dtrRaised);
  const platform::Dcb d = fake.lastCall("SetCommState")->dcb;
  EXPECT_EQ(d.fDtrControl, c.fDtrControl);
  EXPECT_EQ(d.fRtsControl, c.fRtsControl);
  EXPECT_EQ(d.fOutxCtsFlow, c.fOutxCtsFlow);
  EXPECT_EQ(d.fOutX, c.fOutX);
  EXPECT_EQ(d.fInX, c.fOutX);
  // Open sets the line while the port is still closed, so the line is only stored and never sent
  // to the device.
  EXPECT_EQ(fake.countOf("EscapeCommFunction"), 0u) << "the line is set while closed: stored only";
}

// Type 0 enables DTR only, 1 adds RTS handshake with CTS output flow, and 2 adds XON/XOFF in both
// directions. Type 3 disables both and leaves the DTR line low.
INSTANTIATE_TEST_SUITE_P(
    Types, ModemLinkFlowType,
    ::testing::Values(
        FlowTypeCase{0, dtrENABLE, rtsDISABLE, fcNone, true, 1, 0, 0, 0},
        FlowTypeCase{1, dtrENABLE, rtsHANDSHAKE, fcNone, true, 1, 2, 1, 0},
        FlowTypeCase{2, dtrENABLE, rtsDISABLE, fcXONXOFF, true, 1, 0, 0, 1},
        FlowTypeCase{3, dtrDISABLE, rtsDISABLE, fcNone, false, 0, 0, 0, 0}));

// A second Open on an open link returns false without any fake call, and the first Open's COM2,
// 9600 and 8 data bits remain.
TEST_F(ModemLink, OpenIsRefusedWhileOpen) {
  CDirectSerial link;
  ASSERT_TRUE(link.Open(2, 9600, 8, 0));
  fake.clearCalls();
  EXPECT_FALSE(link.Open(5, 38400, 7, 2));
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_EQ(link.port->Portin_nro, COM2);
  EXPECT_EQ(link.port->Baudrate, br__9600);
  EXPECT_EQ(link.port->Databits, db_8_Eight);
  EXPECT_TRUE(link.portOpen);
}

// Port 0 is not range-checked and is attempted as COM0. When CreateFile fails, Open returns false,
// shows a box and leaves Portin_nro at -1.
TEST_F(ModemLink, PortZeroOpensComZeroWithoutRangeTest) {
  CDirectSerial link;
  fake.failCall("CreateFile");
  EXPECT_FALSE(link.Open(0, 9600, 8, 0));
  EXPECT_FALSE(link.portOpen);
  EXPECT_EQ(link.port->Portin_nro, -1);
  EXPECT_EQ(fake.lastCall("CreateFile")->path, "\\\\.\\COM0");
  EXPECT_EQ(boxTexts(), Strings{"Port COM0 doesn't exist or is already in use | Error opening port"});
}

// On an open link, SetBaudRate with an accepted rate writes the DCB at once. 19200 makes no call
// at all. A refused write still returns true and shows the box with number 3.
TEST_F(ModemLink, SetBaudRateOnOpenLinkAppliesAtOnceAndAnswersTrueEvenWhenRefused) {
  CDirectSerial link;
  ASSERT_TRUE(link.Open(1, 9600, 8, 0));
  link.SetBaudRate(38400);
  EXPECT_EQ(fake.deviceDcb().BaudRate, 38400u);
  fake.clearCalls();
  link.SetBaudRate(19200);
  EXPECT_TRUE(fake.calls().empty());
  fake.failCall("SetCommState");
  EXPECT_TRUE(link.SetBaudRate(115200));
  EXPECT_EQ(boxTexts(), Strings{"Port COM1 can't set it's parameter ! 3 | Port set failed"});
}

// Close discards the receive queue and then the transmit queue before closing three handles, which
// leaves none open. A second Close makes no calls, and the link can be opened again.
TEST_F(ModemLink, CloseDiscardsBothQueuesWhileStillOpen) {
  CDirectSerial link;
  ASSERT_TRUE(link.Open(1, 9600, 8, 0));
  fake.clearCalls();
  link.Close();
  EXPECT_FALSE(link.portOpen);
  EXPECT_EQ(fake.callNames(),
            (Strings{"PurgeComm", "PurgeComm", "CloseHandle", "CloseHandle", "CloseHandle"}));
  EXPECT_EQ(fake.callsNamed("PurgeComm")[0].value, platform::PURGE_RXCLEAR);
  EXPECT_EQ(fake.callsNamed("PurgeComm")[1].value, platform::PURGE_TXCLEAR);
  EXPECT_EQ(fake.openHandleCount(), 0u);

  fake.clearCalls();
  link.Close();
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(link.Open(1, 9600, 8, 0)) << "opens again after Close";
}

// The destructor closes every handle but never purges the queues.
TEST_F(ModemLink, DestroyingAnOpenLinkClosesWithoutDiscarding) {
  {
    CDirectSerial link;
    ASSERT_TRUE(link.Open(1, 9600, 8, 0));
    fake.clearCalls();
  }
  EXPECT_EQ(fake.countOf("PurgeComm"), 0u);
  EXPECT_EQ(fake.openHandleCount(), 0u);
}

// A closed link returns 0 from every read and write without touching the device.
TEST_F(ModemLink, ClosedLinkReadsAndWritesNothing) {
  CDirectSerial link;
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0);
  EXPECT_EQ(link.Read(buffer, 8), 0);
  EXPECT_EQ(link.ReadWithTimeout(buffer, 8, 100), 0);
  EXPECT_EQ(fake.countOf("ReadFile"), 0u);
  EXPECT_EQ(fake.countOf("WriteFile"), 0u);
}

// An open link on the fake modem.
class ModemLinkIo : public FakePortTest {
 protected:
  // Clearing the calls made by opening leaves each test with only its own calls to check.
  void SetUp() override {
    ASSERT_TRUE(link.Open(1, 9600, 8, 0));
    fake.clearCalls();
  }
  CDirectSerial link;
  std::uint8_t buffer[4096] = {};
};

TEST_F(ModemLinkIo, WriteAndRead) {
  // The fake modem answers one specific write with a nine-byte reply that arrives at once.
  fake.onWrite([&](std::span<const std::uint8_t> bytes) {
    if (text(bytes.data(), static_cast<std::int32_t>(bytes.size())) == "MJDUHFV")
      fake.pushInput("R7K reply");
  });
  EXPECT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>("MJDUHFV"), 7), 7);
  // A read takes no more than it asks for, here 4 of the 9 bytes; the next read gets the remaining
  // 5.
  EXPECT_EQ(link.Read(buffer, 4), 4);
  EXPECT_EQ(text(buffer, 4), "R7K ");
  EXPECT_EQ(link.Read(buffer, 100), 5);
  EXPECT_EQ(text(buffer, 5), "reply");
  // A count of 0 and a null buffer both read nothing.
  EXPECT_EQ(link.Read(buffer, 0), 0);
  EXPECT_EQ(link.Read(nullptr, 10), 0);
}

// A read returns at most 1024 bytes whatever it asks for. Counts with the top bit set are still
// read, not refused. 3000 bytes go as 1024, 1024 and then the remaining 952.
TEST_F(ModemLinkIo, ReadReturnsAtMost1024AndHugeCountsStillRead) {
  fake.pushInput(std::string(3000, 'x'));
  EXPECT_EQ(link.Read(buffer, 2047), 1024);
  EXPECT_EQ(link.Read(buffer, 0xFFFFFFFFu), 1024);
  EXPECT_EQ(link.Read(buffer, 0x80000000u), 952);
}

// Three arrivals, at 5, 40 and 90 ms, are joined in order. The call returns as soon as all 9 bytes
// are in, long before its 500 ms limit.
TEST_F(ModemLinkIo, ReadWithTimeoutCollectsPiecesInOrder) {
  const std::uint64_t t0 = fake.now();
  fake.pushInputAt(t0 + 5, "abc");
  fake.pushInputAt(t0 + 40, "defg");
  fake.pushInputAt(t0 + 90, "hi");
  EXPECT_EQ(link.ReadWithTimeout(buffer, 9, 500), 9);
  EXPECT_EQ(text(buffer, 9), "abcdefghi");
  EXPECT_LE(fake.now() - t0, 91u);  // stopped as soon as the count was complete
  // Each ReadFile asks for no more than the bytes still missing.
  for (const auto& read : fake.callsNamed("ReadFile"))
    EXPECT_LE(read.value, 9u) << "no read asks for more than is still missing";
}

// Only 4 of 20 bytes arrive before the limit, so the call returns those 4 once 300 ms have passed,
// and no later than 301 ms.
TEST_F(ModemLinkIo, ReadWithTimeoutStopsAtItsLimit) {
  const std::uint64_t t0 = fake.now();
  fake.pushInputAt(t0 + 10, "abcd");
  fake.pushInputAt(t0 + 5000, "late");
  EXPECT_EQ(link.ReadWithTimeout(buffer, 20, 300), 4);
  EXPECT_EQ(text(buffer, 4), "abcd");
  EXPECT_GE(fake.now() - t0, 300u);
  EXPECT_LE(fake.now() - t0, 301u);
}

// When the first read is enough, there is no Sleep and no second read.
TEST_F(ModemLinkIo, ReadWithTimeoutWithoutPauseWhenTheFirstReadSuffices) {
  fake.pushInput("complete");
  EXPECT_EQ(link.ReadWithTimeout(buffer, 8, 1000), 8);
  EXPECT_EQ(fake.countOf("Sleep"), 0u);
  EXPECT_EQ(fake.countOf("ReadFile"), 1u);

  // With a limit of 0, the call makes exactly one read and, with no input left, returns 0.
  EXPECT_EQ(link.ReadWithTimeout(buffer, 8, 0), 0);
  EXPECT_EQ(fake.countOf("ReadFile"), 2u) << "limit 0: exactly one read";
}

TEST_F(ModemLinkIo, ReadWithTimeoutMeasuresOnThePlatformsMonotonicClock) {
  // The fake clock moves by the waits alone: a loop timed by any other clock would overshoot
  // the limit by far (or never end).
  const std::uint64_t t0 = fake.now();
  // With no input at all, the call waits out the whole 5000 ms limit and returns 0.
  EXPECT_EQ(link.ReadWithTimeout(buffer, 10, 5000), 0);
  EXPECT_EQ(fake.now() - t0, 5000u);
}

// Each wait asks for the time left on the limit. Traced: 1000 at the start; 997 after the bytes at
// 3 ms; 750 after the byte at 250 ms, which runs to the 1000 ms limit.
TEST_F(ModemLinkIo, ReadWithTimeoutWakesPerArrivalInsteadOfPollingInSteps) {
  const std::uint64_t t0 = fake.now();
  fake.pushInputAt(t0 + 3, "ab");
  fake.pushInputAt(t0 + 250, "c");
  EXPECT_EQ(link.ReadWithTimeout(buffer, 4, 1000), 3);
  EXPECT_EQ(text(buffer, 3), "abc");
  EXPECT_EQ(fake.now() - t0, 1000u);
  // One wait per arrival and one for the rest of the time; no 1 ms pauses.
  const auto waits = fake.callsNamed("WaitForInput");
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0].value, 1000u);
  EXPECT_EQ(waits[1].value, 997u);
  EXPECT_EQ(waits[2].value, 750u);
  EXPECT_EQ(fake.countOf("Sleep"), 0u);
}

}  // namespace
}  // namespace r7k
