/*
 * Tests how TLorvikCommPort is constructed, opened and closed against the fake platform API. They
 * cover the construction defaults, the exact order of platform calls when opening in direct mode,
 * the timeouts and device settings written, and a flow-control table. Each failing opening step
 * must leave the port closed with every handle released and exactly one box shown, and a later
 * opening must start over from CreateFile. Further tests cover the device path built from the port
 * index, closing and destruction, the event-mask mapping, and background mode, where opening also
 * sets a comm mask and starts an event thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_port_fixture.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

using platform::FakeSerialApi;
using Strings = std::vector<std::string>;

using CommPortOpen = FakePortTest;

// Construction allocates both buffers and a window handle and sets the defaults below, but makes
// no platform call. Parts of the device state, such as dcb and timeouts, stay value-initialised
// until opening.
TEST_F(CommPortOpen, ConstructionValues) {
  TLorvikCommPort port;
  EXPECT_EQ(port.Portin_nro, COM2);
  EXPECT_EQ(port.Baudrate, br__9600);
  EXPECT_EQ(port.Databits, db_8_Eight);
  EXPECT_EQ(port.pariteetti, _pbNone);
  EXPECT_EQ(port.Stopbits, sbOne);
  EXPECT_EQ(port.RX_puskurin_koko, 512);
  EXPECT_EQ(port.TX_puskurin_koko, 512);
  EXPECT_EQ(port.RX_notify, 1);
  EXPECT_EQ(port.TX_notify, 1);
  EXPECT_EQ(port.Kattely, fcNone);
  EXPECT_EQ(port.xon_char, 0x11);
  EXPECT_EQ(port.xoff_char, 0x13);
  EXPECT_EQ(port.DTRmode, dtrDISABLE);
  EXPECT_EQ(port.RTSmode, rtsDISABLE);
  EXPECT_FALSE(port.DTRline);
  EXPECT_FALSE(port.RTSline);
  EXPECT_EQ(port.Eventit, TCommEventSet{});
  EXPECT_EQ(port.valiaika, 20);
  EXPECT_FALSE(port.taustaajo);
  EXPECT_EQ(port.dcb, platform::Dcb{});
  EXPECT_EQ(port.timeouts, platform::CommTimeouts{});
  EXPECT_FALSE(port.isOpen);
  EXPECT_EQ(port.portHandle, platform::INVALID_HANDLE_VALUE);
  EXPECT_NE(port.rxBuffer, nullptr);
  EXPECT_NE(port.txBuffer, nullptr);
  EXPECT_NE(port.windowHandle, nullptr);
  EXPECT_EQ(port.eventThread, nullptr);
  EXPECT_TRUE(port.txIdle);
  EXPECT_TRUE(fake.calls().empty()) << "construction touches no device";
}

// Opening calls CreateFile on the device path, then SetupComm with the receive and transmit sizes,
// then reads the state and timeouts and writes them back. Last come two CreateEvent calls, one for
// the read OVERLAPPED and one for the write OVERLAPPED.
TEST_F(CommPortOpen, DirectModeCallsInOrder) {
  TLorvikCommPort port;
  port.aukaise();
  ASSERT_TRUE(port.isOpen);
  EXPECT_EQ(fake.callNames(), (Strings{"CreateFile", "SetupComm", "GetCommState",
                                       "GetCommTimeouts", "SetCommTimeouts", "SetCommState",
                                       "CreateEvent", "CreateEvent"}));
  const auto open = fake.lastCall("CreateFile");
  EXPECT_EQ(open->path, "\\\\.\\COM2");
  EXPECT_FALSE(open->overlapped);
  const auto setup = fake.lastCall("SetupComm");
  EXPECT_EQ(setup->value, 512u);
  EXPECT_EQ(setup->value2, 512u);
  EXPECT_EQ(port.portHandle, FakeSerialApi::kDeviceHandle);
  EXPECT_NE(port.readOverlapped.hEvent, platform::NULL_HANDLE);
  EXPECT_NE(port.writeOverlapped.hEvent, platform::NULL_HANDLE);
  EXPECT_NE(port.readOverlapped.hEvent, port.writeOverlapped.hEvent);
  EXPECT_TRUE(boxes.boxes().empty());

  fake.clearCalls();
  // Opening an open port returns at once.
  port.aukaise();  // already open: nothing at all
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(boxes.boxes().empty());
}

// A maximal read interval with zero read totals makes ReadFile return at once with whatever is
// buffered. Zero write totals set no write timeout. The values are also kept in port.timeouts.
TEST_F(CommPortOpen, TimeoutsMakeReadsReturnAtOnceAndWritesUnlimited) {
  TLorvikCommPort port;
  port.aukaise();
  const platform::CommTimeouts expected{0xFFFFFFFF, 0, 0, 0, 0};
  EXPECT_EQ(fake.lastCall("SetCommTimeouts")->timeouts, expected);
  EXPECT_EQ(port.timeouts, expected);
}

// The DCB starts from the device's own state, read by GetCommState, and the port's properties
// overwrite it. Any field the port does not set keeps the device's value. The device's
// fOutxCtsFlow of 1 is cleared here because flow is fcNone and RTS is disabled.
TEST_F(CommPortOpen, DcbBuiltFromPropertiesKeepsTheDevicesOtherFields) {
  platform::Dcb device = fake.deviceDcb();
  device.fOutxCtsFlow = 1;
  fake.setDeviceDcb(device);
  TLorvikCommPort port;
  port.vaihda_bitti_nop(br_57600);
  port.vaihda_bitti_luku(db_6_Six);
  port.vaihda_pariteetti(pbMark);
  port.vaihda_stop(sbTwo);
  port.dcb_xonchar('Q');
  port.dcb_xoffchar('S');
  port.aukaise();
  ASSERT_TRUE(port.isOpen);

  platform::Dcb expected = device;  // fTXContinueOnXoff, ErrorChar, EofChar, EvtChar kept
  expected.BaudRate = 57600;
  expected.fBinary = 1;
  expected.ByteSize = 6;
  expected.fParity = 1;
  expected.Parity = 3;
  expected.StopBits = 2;
  expected.fDtrControl = 0;
  expected.fRtsControl = 0;
  expected.fOutxCtsFlow = 0;
  expected.fOutX = 0;
  expected.fInX = 0;
  expected.fOutxDsrFlow = 0;
  expected.fDsrSensitivity = 0;
  expected.XonChar = 'Q';
  expected.XoffChar = 'S';
  expected.fNull = 0;
  expected.fErrorChar = 0;
  expected.fAbortOnError = 0;
  // XonLim and XoffLim are fixed values written on every opening.
  expected.XonLim = 20;
  expected.XoffLim = 5;
  EXPECT_EQ(fake.lastCall("SetCommState")->dcb, expected);
  EXPECT_EQ(port.dcb, expected);
}

// fParity is set even when the parity mode is none.
TEST_F(CommPortOpen, ParityCheckingSetEvenWithoutParity) {
  TLorvikCommPort port;
  port.aukaise();
  EXPECT_EQ(port.dcb.fParity, 1);
  EXPECT_EQ(port.dcb.Parity, 0);
  EXPECT_EQ(port.dcb.ByteSize, 8);
  EXPECT_EQ(port.dcb.BaudRate, 9600u);
}

// One row of the flow-control table as opening applies it.
struct FlowCase {
  TDtr dtr;
  TRts rts;
  TFlowControl flow;
  // The DCB bits expected after opening with these modes.
  std::uint8_t fDtrControl, fRtsControl, fOutxCtsFlow, fOutX, fInX;
};

class CommPortFlowTable : public FakePortTest, public ::testing::WithParamInterface<FlowCase> {};

// The rtsTOGGLE row expects fOutxCtsFlow to be 1, which can only come from the device preset. Both
// DSR flow bits are 0 in every row.
TEST_P(CommPortFlowTable, OpeningWritesTheBits) {
  const FlowCase c = GetParam();
  platform::Dcb device = fake.deviceDcb();
  device.fOutxCtsFlow = 1;  // what toggle mode must leave alone
  fake.setDeviceDcb(device);
  TLorvikCommPort port;
  port.setdtrmode(c.dtr);
  port.setrtsmode(c.rts);
  port.vaihda_kattely(c.flow);
  port.aukaise();
  const platform::Dcb d = fake.lastCall("SetCommState")->dcb;
  EXPECT_EQ(d.fDtrControl, c.fDtrControl);
  EXPECT_EQ(d.fRtsControl, c.fRtsControl);
  EXPECT_EQ(d.fOutxCtsFlow, c.fOutxCtsFlow);
  EXPECT_EQ(d.fOutX, c.fOutX);
  EXPECT_EQ(d.fInX, c.fInX);
  EXPECT_EQ(d.fOutxDsrFlow, 0);
  EXPECT_EQ(d.fDsrSensitivity, 0);
}

// DTR and RTS modes map to 0, 1, 2 and 3 for disable, enable, handshake and toggle. Handshake also
// turns on CTS output flow, and XON/XOFF sets both fOutX and fInX.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommPortFlowTable,
    ::testing::Values(FlowCase{dtrDISABLE, rtsDISABLE, fcNone, 0, 0, 0, 0, 0},
                      FlowCase{dtrENABLE, rtsENABLE, fcNone, 1, 1, 0, 0, 0},
                      FlowCase{dtrHANDSHAKE, rtsHANDSHAKE, fcNone, 2, 2, 1, 0, 0},
                      FlowCase{dtrENABLE, rtsTOGGLE, fcXONXOFF, 1, 3, 1, 1, 1},
                      FlowCase{dtrDISABLE, rtsDISABLE, fcXONXOFF, 0, 0, 0, 1, 1}));

// An opening step that fails: the call, which of its calls, and the box that follows.
struct OpenFailure {
  const char* call;
  int nth;
  FakeSerialApi::Failure how;
  const char* text;
  const char* title;
};

class CommPortOpenFailure : public FakePortTest,
                            public ::testing::WithParamInterface<OpenFailure> {};

// After any failing step, the port is closed and every device and event handle is released.
// Exactly one box is shown, with no owner and an information icon. Once the failures are cleared,
// the next opening starts again from CreateFile and adds no box.
TEST_P(CommPortOpenFailure, BoxLeavesItClosedAndTheNextOpeningStartsOver) {
  const OpenFailure f = GetParam();
  fake.failCall(f.call, f.nth, f.how);
  TLorvikCommPort port;
  port.aukaise();

  EXPECT_FALSE(port.isOpen);
  EXPECT_EQ(port.portHandle, platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake.openHandleCount(), 0u) << "device and event objects released";
  EXPECT_EQ(port.readOverlapped.hEvent, platform::NULL_HANDLE);
  EXPECT_EQ(port.writeOverlapped.hEvent, platform::NULL_HANDLE);
  const auto shown = boxes.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, f.text);
  EXPECT_EQ(shown[0].caption, f.title);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].style, platform::MB_ICONINFORMATION);

  fake.clearFailures();
  fake.clearCalls();
  port.aukaise();
  EXPECT_TRUE(port.isOpen);
  EXPECT_EQ(fake.callNames().front(), "CreateFile");
  EXPECT_EQ(boxes.boxes().size(), 1u);
}

constexpr auto kFail = FakeSerialApi::Failure::Fail;
constexpr auto kThrow = FakeSerialApi::Failure::Throw;

// nth 1 and 2 pick the first or second CreateEvent call. Every Throw row shows the same text and
// the caption "Port failed", whichever step threw.
INSTANTIATE_TEST_SUITE_P(
    Steps, CommPortOpenFailure,
    ::testing::Values(
        OpenFailure{"CreateFile", 0, kFail, "Port COM2 doesn't exist or is already in use",
                    "Error opening port"},
        OpenFailure{"SetupComm", 0, kFail, "Port COM2 can't allocate buffers !",
                    "Error opening port"},
        OpenFailure{"GetCommState", 0, kFail, "Port COM2 can't get it's parameter !",
                    "Error opening port"},
        OpenFailure{"SetCommState", 0, kFail, "Port COM2 can't set selected parameters !",
                    "Error opening port"},
        OpenFailure{"CreateEvent", 1, kFail, "Port COM2 doesn't get requred memory !!",
                    "Error opening port"},
        OpenFailure{"CreateEvent", 2, kFail, "Port COM2 doesn't get requred memory !!",
                    "Error opening port"},
        OpenFailure{"CreateFile", 0, kThrow, "Port COM2 doesn't open correctly !", "Port failed"},
        OpenFailure{"SetCommTimeouts", 0, kThrow, "Port COM2 doesn't open correctly !",
                    "Port failed"},
        OpenFailure{"CreateEvent", 2, kThrow, "Port COM2 doesn't open correctly !",
                    "Port failed"}));

// The results of the timeout calls are not checked, so their failure neither stops the opening nor
// shows a box.
TEST_F(CommPortOpen, TimeoutResultsAreIgnored) {
  fake.failCall("GetCommTimeouts");
  fake.failCall("SetCommTimeouts");
  TLorvikCommPort port;
  port.aukaise();
  EXPECT_TRUE(port.isOpen);
  EXPECT_TRUE(boxes.boxes().empty());
}

// A null receive buffer or a null window makes opening stop before CreateFile, with the memory
// box. The window is put back so that the object is destroyed with the handle it was built with.
TEST_F(CommPortOpen, MissingBufferOrWindowStopsBeforeTheDevice) {
  TLorvikCommPort port;
  std::free(port.rxBuffer);
  port.rxBuffer = nullptr;
  port.aukaise();
  TLorvikCommPort windowless;
  platform::WindowHandle window = windowless.windowHandle;
  windowless.windowHandle = nullptr;
  windowless.aukaise();
  windowless.windowHandle = window;

  EXPECT_EQ(boxTexts(), (Strings{"Port COM2 doesn't get requred memory !! | Error opening port",
                                 "Port COM2 doesn't get requred memory !! | Error opening port"}));
  EXPECT_EQ(fake.countOf("CreateFile"), 0u);
  EXPECT_FALSE(port.isOpen);
  EXPECT_FALSE(windowless.isOpen);
}

// Index → the device path and the number every message shows; no range test is applied.
struct PathCase {
  std::int32_t index;
  const char* path;
  const char* busyText;
};

class CommPortPath : public FakePortTest, public ::testing::WithParamInterface<PathCase> {};

// The path and the message use index plus one with no range check: -1 gives COM0 and 16 gives
// COM17.
TEST_P(CommPortPath, DevicePathAndMessagesUseIndexPlusOne) {
  TLorvikCommPort port;
  port.Portin_nro = static_cast<TPortnro>(GetParam().index);
  fake.failCall("CreateFile");
  port.aukaise();
  EXPECT_EQ(fake.lastCall("CreateFile")->path, GetParam().path);
  EXPECT_EQ(boxTexts(), Strings{std::string(GetParam().busyText) + " | Error opening port"});
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, CommPortPath,
    ::testing::Values(PathCase{0, "\\\\.\\COM1", "Port COM1 doesn't exist or is already in use"},
                      PathCase{1, "\\\\.\\COM2", "Port COM2 doesn't exist or is already in use"},
                      PathCase{16, "\\\\.\\COM17", "Port COM17 doesn't exist or is already in use"},
                      PathCase{-1, "\\\\.\\COM0", "Port COM0 doesn't exist or is already in use"}));

// Closing makes three CloseHandle calls, one for the device and one for each event. Closing a
// closed port and tila(false) make no calls, and tila(true) opens the port.
TEST_F(CommPortOpen, CloseReleasesDeviceAndEvents) {
  TLorvikCommPort port;
  port.aukaise();
  fake.clearCalls();
  port.sulje();
  EXPECT_FALSE(port.isOpen);
  EXPECT_EQ(port.portHandle, platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(port.readOverlapped.hEvent, platform::NULL_HANDLE);
  EXPECT_EQ(port.writeOverlapped.hEvent, platform::NULL_HANDLE);
  EXPECT_EQ(fake.openHandleCount(), 0u);
  EXPECT_EQ(fake.countOf("CloseHandle"), 3u);

  fake.clearCalls();
  port.sulje();  // closed: nothing
  port.tila(false);
  EXPECT_TRUE(fake.calls().empty());

  port.tila(true);  // and it opens again
  EXPECT_TRUE(port.isOpen);
}

// The destructor closes an open port without showing a box.
TEST_F(CommPortOpen, DestructionClosesAnOpenPort) {
  {
    TLorvikCommPort port;
    port.aukaise();
    ASSERT_TRUE(fake.isDeviceOpen());
  }
  EXPECT_EQ(fake.openHandleCount(), 0u);
  EXPECT_TRUE(boxes.boxes().empty());
}

// Each set member maps to its bit, except cdRlsd, which contributes nothing, while ceRlsds gives
// EV_RLSD. All ten members together give 0x01FF.
TEST(CommEventMask, MembersMapToTheirBits) {
  EXPECT_EQ(commEventMask({}), 0u);
  EXPECT_EQ(commEventMask({cdRlsd}), 0u);
  EXPECT_EQ(commEventMask({ceRlsds}), platform::EV_RLSD);
  EXPECT_EQ(commEventMask({ceRxChar, ceRxFlag, ceTxEmpty, ceCts, ceDsr, cdRlsd, ceBreak, ceErr,
                           ceRing, ceRlsds}),
            0x01FFu);
  EXPECT_EQ(commEventMask({ceTxEmpty, ceErr}), platform::EV_TXEMPTY | platform::EV_ERR);
}

// After setover(true), opening uses an overlapped CreateFile and builds eventMask from Eventit,
// where cdRlsd adds no bit. It applies the mask with SetCommMask and starts an event thread
// holding the window and port handles. Closing clears the thread and releases every handle.
TEST_F(CommPortOpen, BackgroundModeSetsTheMaskAndStartsTheEventThread) {
  TLorvikCommPort port;
  port.setover(true);
  port.Eventit = {ceRxChar, ceTxEmpty, cdRlsd};
  port.aukaise();
  EXPECT_TRUE(port.isOpen);
  EXPECT_TRUE(fake.lastCall("CreateFile")->overlapped);
  EXPECT_EQ(port.eventMask, platform::EV_RXCHAR | platform::EV_TXEMPTY);
  EXPECT_EQ(fake.lastCall("SetCommMask")->value, platform::EV_RXCHAR | platform::EV_TXEMPTY);
  ASSERT_NE(port.eventThread, nullptr);
  EXPECT_FALSE(port.eventThread->Suspended());
  EXPECT_EQ(port.eventThread->windowHandle.load(), port.windowHandle);
  EXPECT_EQ(port.eventThread->portHandle, port.portHandle);
  EXPECT_TRUE(boxes.boxes().empty());
  port.sulje();
  EXPECT_EQ(port.eventThread, nullptr);
  EXPECT_EQ(fake.openHandleCount(), 0u);
}

// A failed SetCommMask shows one box, but opening goes on and the event thread is still started.
TEST_F(CommPortOpen, BackgroundModeFailedMaskWarnsAndOpens) {
  fake.failCall("SetCommMask");
  TLorvikCommPort port;
  port.setover(true);
  port.aukaise();
  EXPECT_TRUE(port.isOpen);
  EXPECT_NE(port.eventThread, nullptr);
  EXPECT_EQ(boxTexts(),
            Strings{"Port COM2 can't start givin event monitoring ! | Error opening port"});
}

// In direct mode, with no event thread, the event-bit methods and a parity change on an open port
// call no SetCommMask, and eventMask stays 0.
TEST_F(CommPortOpen, EventBitsChangeNothingWithoutAnEventThread) {
  TLorvikCommPort port;
  port.aukaise();
  fake.clearCalls();
  port.AktivoiEventti(platform::EV_CTS);
  port.SammutaEventti(platform::EV_CTS);
  port.vaihda_pariteetti(pbEven);
  EXPECT_EQ(fake.countOf("SetCommMask"), 0u);
  EXPECT_EQ(port.eventMask, 0u);
}

}  // namespace
}  // namespace r7k
