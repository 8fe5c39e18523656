/*
 * Tests the setters of TLorvikCommPort against the fake serial seam and box recorder that
 * FakePortTest installs. One parameterised suite runs every DCB-editing setter through the same
 * three cases. While closed, the setter only stores its value, and aukaise (opening) writes it.
 * While open, it writes once. When the write is refused, a box is shown, the value stays in dcb
 * and the next setter sends it. The other tests cover the bitRateOf table, the DTR/RTS mode
 * setters that start from a fresh GetCommState copy, the line setters that go through
 * EscapeCommFunction only while open, and the buffer-size and notify setters with their clamping
 * and their SetupComm calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_port_fixture.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

using Strings = std::vector<std::string>;

// A setter that edits dcb while open: how to call it, its k, and how its value shows in a DCB.
struct DcbSetter {
  // Becomes the suffix of each instantiated test's name, through the name generator of
  // INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Calls the setter with one fixed value that differs from the port's default.
  std::function<void(TLorvikCommPort&)> set;
  // Checks that the port's own property field now holds that value.
  std::function<bool(const TLorvikCommPort&)> propertyStored;
  // Checks the value inside a DCB; it is applied both to the port's dcb and to the DCB recorded
  // for a SetCommState call.
  std::function<bool(const platform::Dcb&)> dcbHasIt;
  // The number that the refusal box shows after "!" for this setter; it is not the setter's
  // position in the list (stopbits is 8, flow is 9).
  int k;
};

// Combines the fake seam with one DcbSetter parameter per instantiation.
class CommPortDcbSetter : public FakePortTest, public ::testing::WithParamInterface<DcbSetter> {};

TEST_P(CommPortDcbSetter, WhileClosedOnlyStores) {
  TLorvikCommPort port;
  GetParam().set(port);
  EXPECT_TRUE(GetParam().propertyStored(port));
  // Not a single call of any kind reaches the fake while the port is closed.
  EXPECT_TRUE(fake.calls().empty());
  port.aukaise();
  // Opening sends the stored value in its SetCommState.
  EXPECT_TRUE(GetParam().dcbHasIt(fake.lastCall("SetCommState")->dcb)) << "applied at opening";
}

TEST_P(CommPortDcbSetter, WhileOpenAppliesAtOnce) {
  TLorvikCommPort port;
  port.aukaise();
  // Forgets the calls made by opening, so only the setter's own calls are counted.
  fake.clearCalls();
  GetParam().set(port);
  ASSERT_EQ(fake.countOf("SetCommState"), 1u);
  EXPECT_TRUE(GetParam().dcbHasIt(fake.lastCall("SetCommState")->dcb));
  EXPECT_TRUE(GetParam().dcbHasIt(port.dcb));
  // A successful write shows no box.
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_P(CommPortDcbSetter, RefusedValueIsKeptAndAppliedByTheNextSetter) {
  TLorvikCommPort port;
  port.aukaise();
  // The setter's own SetCommState is the one refused.
  fake.failCall("SetCommState", 1);
  GetParam().set(port);
  // The box names the default port COM2 and this setter's k; the caption is "Port set failed".
  EXPECT_EQ(boxTexts(), Strings{"Port COM2 can't set it's parameter ! " +
                                std::to_string(GetParam().k) + " | Port set failed"});
  // A refused write does not close the port.
  EXPECT_TRUE(port.isOpen);
  EXPECT_TRUE(GetParam().propertyStored(port));
  // The new value is kept in both the property and dcb even though the device refused it.
  EXPECT_TRUE(GetParam().dcbHasIt(port.dcb));

  // Re-setting the current handshake is a setter with no visible change of its own, so the DCB it
  // writes proves that the previously refused value now reaches the device.
  port.vaihda_kattely(port.Kattely);  // any later setter writes the whole dcb
  EXPECT_TRUE(GetParam().dcbHasIt(fake.lastCall("SetCommState")->dcb));
  // deviceDcb is what the fake accepted, so this also proves the device now holds the value.
  EXPECT_TRUE(GetParam().dcbHasIt(fake.deviceDcb()));
}

// The DCB checks pair each enum with its number as the setter writes it: pbSpace gives Parity 4,
// sbOnePointFive gives StopBits 1, and fcXONXOFF sets both fOutX and fInX.
INSTANTIATE_TEST_SUITE_P(
    Setters, CommPortDcbSetter,
    ::testing::Values(
        DcbSetter{"xon", [](auto& p) { p.dcb_xonchar('A'); },
                  [](const auto& p) { return p.xon_char == 'A'; },
                  [](const auto& d) { return d.XonChar == 'A'; }, 1},
        DcbSetter{"xoff", [](auto& p) { p.dcb_xoffchar('B'); },
                  [](const auto& p) { return p.xoff_char == 'B'; },
                  [](const auto& d) { return d.XoffChar == 'B'; }, 2},
        DcbSetter{"baud", [](auto& p) { p.vaihda_bitti_nop(br256000); },
                  [](const auto& p) { return p.Baudrate == br256000; },
                  [](const auto& d) { return d.BaudRate == 256000u; }, 3},
        DcbSetter{"databits", [](auto& p) { p.vaihda_bitti_luku(db_5_Five); },
                  [](const auto& p) { return p.Databits == db_5_Five; },
                  [](const auto& d) { return d.ByteSize == 5; }, 4},
        DcbSetter{"parity", [](auto& p) { p.vaihda_pariteetti(pbSpace); },
                  [](const auto& p) { return p.pariteetti == pbSpace; },
                  [](const auto& d) { return d.Parity == 4; }, 5},
        DcbSetter{"stopbits", [](auto& p) { p.vaihda_stop(sbOnePointFive); },
                  [](const auto& p) { return p.Stopbits == sbOnePointFive; },
                  [](const auto& d) { return d.StopBits == 1; }, 8},
        DcbSetter{"flow", [](auto& p) { p.vaihda_kattely(fcXONXOFF); },
                  [](const auto& p) { return p.Kattely == fcXONXOFF; },
                  [](const auto& d) { return d.fOutX == 1 && d.fInX == 1; }, 9}),
    [](const auto& info) { return std::string(info.param.name); });

using CommPortSetters = FakePortTest;

// The 15 ordinals 0..14 each map to a rate; ordinals outside that range, on either side, give 0.
TEST(BitRates, EveryOrdinalHasItsRate) {
  const std::uint32_t expected[] = {300,   600,    1200,   2400,   4800,   9600,   19200, 38400,
                                    57600, 115200, 128000, 230400, 256000, 460800, 921600};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(bitRateOf(static_cast<TBaudRate>(i)), expected[i]);
  // One past the end and one before the start both fall outside the table.
  EXPECT_EQ(bitRateOf(static_cast<TBaudRate>(15)), 0u);
  EXPECT_EQ(bitRateOf(static_cast<TBaudRate>(-1)), 0u);
}

// A speed outside the enum writes the DCB but leaves its rate unchanged. Every speed call is
// followed by a GetCommTimeouts and SetCommTimeouts pair, even when its SetCommState is refused.
TEST_F(CommPortSetters, SpeedOutsideTheTypeLeavesTheRateAndTimeoutsAreReappliedAlways) {
  TLorvikCommPort port;
  port.aukaise();
  fake.clearCalls();
  port.vaihda_bitti_nop(static_cast<TBaudRate>(99));
  // 9600 is the rate the port opened with; the ordinal 99 has no rate, so the rate is not
  // replaced.
  EXPECT_EQ(port.dcb.BaudRate, 9600u);
  // With no call number given, every later SetCommState fails.
  fake.failCall("SetCommState");
  port.vaihda_bitti_nop(br_38400);
  // Two speed calls, each making the same three calls in the same order; the refused one still
  // reapplies the timeouts.
  EXPECT_EQ(fake.callNames(),
            (Strings{"SetCommState", "GetCommTimeouts", "SetCommTimeouts", "SetCommState",
                     "GetCommTimeouts", "SetCommTimeouts"}));
}

// The DTR and RTS mode setters read the device's current DCB, change only their own fields on that
// copy and write it back, leaving port.dcb untouched.
TEST_F(CommPortSetters, ModeSettersWorkOnAScratchCopyOfTheDevice) {
  TLorvikCommPort port;
  port.aukaise();
  platform::Dcb device = fake.deviceDcb();
  // Makes the device's DCB differ from port.dcb, so the test can tell which DCB the mode setters
  // start from.
  device.BaudRate = 4800;  // the device has moved on from what dcb holds
  fake.setDeviceDcb(device);
  const platform::Dcb kept = port.dcb;
  fake.clearCalls();

  port.setdtrmode(dtrHANDSHAKE);
  port.setrtsmode(rtsHANDSHAKE);
  EXPECT_EQ(fake.callNames(),
            (Strings{"GetCommState", "SetCommState", "GetCommState", "SetCommState"}));
  // The first write is the device's DCB plus DTR handshake only.
  platform::Dcb expected = device;
  expected.fDtrControl = 2;
  EXPECT_EQ(fake.callsNamed("SetCommState")[0].dcb, expected);
  // The second GetCommState returns what the first write stored, so the RTS write still carries
  // fDtrControl 2 as well as the RTS handshake and CTS output flow.
  expected.fRtsControl = 2;
  expected.fOutxCtsFlow = 1;
  EXPECT_EQ(fake.callsNamed("SetCommState")[1].dcb, expected);
  // The modes are recorded in DTRmode and RTSmode, not in dcb.
  EXPECT_EQ(port.dcb, kept);
  EXPECT_EQ(port.DTRmode, dtrHANDSHAKE);
  EXPECT_EQ(port.RTSmode, rtsHANDSHAKE);

  // A later dcb setter puts back the controls that opening applied.
  port.vaihda_bitti_nop(br_19200);
  // A DCB setter writes the whole of port.dcb, whose DTR and RTS controls are still 0, so they
  // override the handshake modes just set.
  const platform::Dcb after = fake.lastCall("SetCommState")->dcb;
  EXPECT_EQ(after.fDtrControl, 0);
  EXPECT_EQ(after.fRtsControl, 0);
  EXPECT_EQ(after.BaudRate, 19200u);
}

// Refusals of either GetCommState or SetCommState show no box and do not close the port.
TEST_F(CommPortSetters, ModeSettersShowNothingWhenTheDeviceRefuses) {
  TLorvikCommPort port;
  port.aukaise();
  fake.failCall("GetCommState");
  fake.failCall("SetCommState");
  port.setdtrmode(dtrENABLE);
  port.setrtsmode(rtsTOGGLE);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(port.isOpen);
}

// While closed, the line setters only store DTRline and RTSline. Opening does not send them; while
// open, each call sends one EscapeCommFunction.
TEST_F(CommPortSetters, LineSettersEscapeOnlyWhileOpen) {
  TLorvikCommPort port;
  port.setdtrline(true);
  port.setrtsline(true);
  EXPECT_TRUE(port.DTRline);
  EXPECT_TRUE(port.RTSline);
  port.aukaise();
  EXPECT_EQ(fake.countOf("EscapeCommFunction"), 0u) << "opening does not apply the line states";
  // The failures show that the result of EscapeCommFunction is ignored, with no box and no change
  // of course.
  fake.failCall("EscapeCommFunction");  // the result is not looked at
  port.setdtrline(true);
  port.setdtrline(false);
  port.setrtsline(true);
  port.setrtsline(false);
  std::vector<std::uint32_t> codes;
  for (const auto& c : fake.callsNamed("EscapeCommFunction")) codes.push_back(c.value);
  // One code per call, in call order: DTR raised, DTR lowered, RTS raised, RTS lowered.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{5, 6, 3, 4}));
  EXPECT_TRUE(boxes.boxes().empty());
}

// Both notify levels start at 400. Shrinking the receive buffer to 100 cuts RX_notify to 100, but
// shrinking the transmit buffer leaves TX_notify at 400. The first bytes of both buffers survive
// the resize, and nothing reaches the fake while closed.
TEST_F(CommPortSetters, SizeSettersResizeKeepContentsAndClampNotify) {
  TLorvikCommPort port;
  port.vaihda_rx_raja(400);
  port.vaihda_tx_raja(400);
  std::memcpy(port.rxBuffer, "abcdef", 6);
  std::memcpy(port.txBuffer, "ghijkl", 6);
  port.vaihda_rx_size(100);
  port.vaihda_tx_size(100);
  EXPECT_EQ(port.RX_puskurin_koko, 100);
  EXPECT_EQ(port.TX_puskurin_koko, 100);
  EXPECT_EQ(port.RX_notify, 100);
  EXPECT_EQ(port.TX_notify, 400) << "the transmit size leaves TX_notify alone";
  EXPECT_EQ(std::memcmp(port.rxBuffer, "abcdef", 6), 0);
  EXPECT_EQ(std::memcmp(port.txBuffer, "ghijkl", 6), 0);
  EXPECT_TRUE(fake.calls().empty());

  port.vaihda_rx_size(5000);
  // Index 5000 is one past the new size, so this write is in bounds only because the block holds
  // size + 1 bytes.
  port.rxBuffer[5000] = 'z';  // the block holds size + 1 bytes (checked by sanitizers)
  EXPECT_EQ(port.RX_notify, 100) << "growing does not raise RX_notify";
}

// Here 2000 is cut to 512, the size each buffer has by default. Values below the size are stored
// as given, with no lower bound, so -3 stays -3.
TEST_F(CommPortSetters, NotifySettersClampToTheSizes) {
  TLorvikCommPort port;
  port.vaihda_rx_raja(2000);
  port.vaihda_tx_raja(2000);
  EXPECT_EQ(port.RX_notify, 512);
  EXPECT_EQ(port.TX_notify, 512);
  port.vaihda_rx_raja(7);
  port.vaihda_tx_raja(-3);
  EXPECT_EQ(port.RX_notify, 7);
  EXPECT_EQ(port.TX_notify, -3);
  // The pause value is stored without any device call.
  port.setvaliaika(75);
  EXPECT_EQ(port.valiaika, 75);
  EXPECT_TRUE(fake.calls().empty());
}

// While open, each size setter calls SetupComm with the current receive size and the current
// transmit size. Example: receive 1024 with the transmit size still 512, then transmit 256 with
// the receive size now 1024.
TEST_F(CommPortSetters, SizeSettersWhileOpenResizeTheDriverQueues) {
  TLorvikCommPort port;
  port.aukaise();
  fake.clearCalls();
  port.vaihda_rx_size(1024);
  port.vaihda_tx_size(256);
  const auto setups = fake.callsNamed("SetupComm");
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups[0].value, 1024u);
  EXPECT_EQ(setups[0].value2, 512u);
  EXPECT_EQ(setups[1].value, 1024u);
  EXPECT_EQ(setups[1].value2, 256u);

  // Every later SetupComm fails, so each of the next two setters shows its own box.
  fake.failCall("SetupComm");
  port.vaihda_rx_size(64);
  port.vaihda_tx_size(32);
  EXPECT_EQ(boxTexts(), (Strings{"Can't change RX buffersize | Port set failed",
                                 "Can't change TX buffersize | Port set failed"}));
  // A refused resize still keeps the new sizes, and the port stays open.
  EXPECT_EQ(port.RX_puskurin_koko, 64);
  EXPECT_EQ(port.TX_puskurin_koko, 32);
  EXPECT_TRUE(port.isOpen);
}

}  // namespace
}  // namespace r7k
