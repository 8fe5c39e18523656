// Background mode on the fake seam: the event mask, the event thread's life, the dispatch of comm
// event masks and the background reads and writes, with every failure the fake can cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_port_fixture.h"
#include "message_pump.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

using Strings = std::vector<std::string>;
using platform::FakeSerialApi;

class Background : public FakePortTest {
 protected:
  void SetUp() override { clearErrorFailures = 0; }

  void open(TCommEventSet events) {
    port.setover(true);
    port.Eventit = events;
    port.aukaise();
    ASSERT_TRUE(port.isOpen);
    ASSERT_NE(port.eventThread, nullptr);
  }

  // Hands a mask to the component the way the event thread does, and dispatches it.
  void dispatch(std::uint32_t mask) {
    platform::PostMessage(port.windowHandle, platform::WM_COMM_EVENT, mask, 0);
    port.hiddenWindow().dispatchPending();
  }

  // The log of the owner's events and of the boxes, in the order they came.
  void logOwnerEvents() {
    port.tulleet_merkit = [this](TLorvikCommPort* p) {
      log.push_back("tulleet_merkit " + std::string(p->rxBuffer, p->rxCount));
    };
    port.lahteneet_merkit = [this](TLorvikCommPort*) { log.push_back("lahteneet_merkit"); };
    port.tapahtumat = [this](TLorvikCommPort*) { log.push_back("tapahtumat"); };
  }

  std::size_t countIn(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
  }

  TLorvikCommPort port;
  Strings log;
};

// --- The mask and the thread at opening ---

struct MaskCase {
  TCommEventSet events;
  std::uint32_t mask;
};

class BackgroundMask : public Background, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(BackgroundMask, OpeningGivesTheMaskAndStartsTheThreadOnlyWithBitsInIt) {
  open(GetParam().events);
  EXPECT_EQ(port.eventMask, GetParam().mask);
  EXPECT_EQ(fake.lastCall("SetCommMask")->value, GetParam().mask);
  EXPECT_EQ(port.eventThread->Suspended(), GetParam().mask == 0);
}

INSTANTIATE_TEST_SUITE_P(Eventit, BackgroundMask,
                         ::testing::Values(MaskCase{{}, 0}, MaskCase{{cdRlsd}, 0},
                                           MaskCase{{ceRlsds}, platform::EV_RLSD},
                                           MaskCase{{cdRlsd, ceRlsds}, platform::EV_RLSD},
                                           MaskCase{{ceCts, ceBreak},
                                                    platform::EV_CTS | platform::EV_BREAK},
                                           MaskCase{{ceRxChar, ceRxFlag, ceTxEmpty, ceCts, ceDsr,
                                                     cdRlsd, ceBreak, ceErr, ceRing, ceRlsds},
                                                    0x01FF}));

TEST_F(Background, EmptySetWaitsSuspendedUntilABitIsAdded) {
  open({});
  logOwnerEvents();
  port.SetEvents({ceRxChar});  // gives the mask to the device, does not wake the thread
  EXPECT_EQ(port.eventMask, platform::EV_RXCHAR);
  EXPECT_TRUE(port.eventThread->Suspended());
  EXPECT_EQ(fake.countOf("WaitCommEvent"), 0u);

  port.AktivoiEventti(platform::EV_RXCHAR);  // already in the mask: nothing at all
  EXPECT_TRUE(port.eventThread->Suspended());
  fake.clearCalls();
  port.AktivoiEventti(platform::EV_CTS);
  EXPECT_EQ(fake.lastCall("SetCommMask")->value, platform::EV_RXCHAR | platform::EV_CTS);
  EXPECT_FALSE(port.eventThread->Suspended());

  port.vaihda_rx_raja(16);
  fake.pushInput("abc");
  ASSERT_TRUE(pumpUntil(port, [&] { return countIn("tapahtumat") == 1; }));
  EXPECT_EQ(log, (Strings{"tulleet_merkit abc", "tapahtumat"}));
  EXPECT_EQ(port.Eventit, TCommEventSet{ceRxChar});  // the event bits leave Eventit alone
}

TEST_F(Background, SetEventsOnAClosedPortOnlyStoresTheSet) {
  port.SetEvents({ceCts});
  EXPECT_EQ(port.Eventit, TCommEventSet{ceCts});
  EXPECT_EQ(port.eventMask, 0u);
  EXPECT_EQ(fake.countOf("SetCommMask"), 0u);
}

TEST_F(Background, SetEventsThatTheDeviceRefusesStillTakesTheMask) {
  open({ceRxChar});
  fake.failCall("SetCommMask", 1);
  port.SetEvents({ceDsr, cdRlsd});
  EXPECT_EQ(port.eventMask, platform::EV_DSR);
  EXPECT_EQ(boxTexts(), Strings{"Events doesn't start correctly | Port set failed"});
}

TEST_F(Background, RefusedMaskChangesShowBoxesSixAndSeven) {
  open({});
  fake.failCall("SetCommMask", 1);
  port.AktivoiEventti(platform::EV_CTS);
  EXPECT_EQ(port.eventMask, platform::EV_CTS);  // kept although refused
  EXPECT_TRUE(port.eventThread->Suspended()) << "not woken after a refused mask";
  fake.failCall("SetCommMask", 1);
  port.SammutaEventti(platform::EV_CTS | platform::EV_DSR);
  EXPECT_EQ(port.eventMask, 0u);
  port.SammutaEventti(platform::EV_CTS);  // none of its bits left: nothing
  EXPECT_EQ(boxTexts(), (Strings{"Port COM2 can't set it's parameter ! 6 | Port set failed",
                                 "Port COM2 can't set it's parameter ! 7 | Port set failed"}));
  EXPECT_EQ(fake.countOf("SetCommMask"), 3u);  // opening, then the two refused
}

// --- Closing ---

struct CloseCase {
  std::int32_t valiaika;
  std::uint32_t pause;
};

class BackgroundClose : public Background, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(BackgroundClose, PausesThenClosesTheDeviceUnderTheWaitingThreadAndJoinsIt) {
  open({ceRxChar});
  port.setvaliaika(GetParam().valiaika);
  ASSERT_TRUE(eventually([&] { return fake.countOf("WaitCommEvent") == 1; }));
  fake.clearCalls();
  port.sulje();
  EXPECT_EQ(port.eventThread, nullptr);
  EXPECT_EQ(fake.openHandleCount(), 0u);
  // The component's own calls, in order; the ended thread made its 200 ms pause on the way out.
  Strings names;
  for (const auto& c : fake.calls())
    if (!(c.name == "Sleep" && c.value == 200))
      names.push_back(c.name + " " + std::to_string(c.value));
  EXPECT_EQ(names, (Strings{"Sleep " + std::to_string(GetParam().pause), "CloseHandle 0",
                            "CloseHandle 0", "CloseHandle 0"}));
  EXPECT_EQ(fake.callsNamed("CloseHandle")[0].handle, FakeSerialApi::kDeviceHandle);
}

// A negative pause would be an endless one.
INSTANTIATE_TEST_SUITE_P(Valiaika, BackgroundClose,
                         ::testing::Values(CloseCase{20, 20}, CloseCase{-1, 0}));

TEST_F(Background, ClosingEndsASuspendedThreadAndOneWhoseModeWasSwitchedOff) {
  open({});
  port.sulje();
  EXPECT_EQ(port.eventThread, nullptr);
  EXPECT_EQ(fake.countOf("WaitCommEvent"), 0u);

  open({ceRxChar});
  port.setover(false);  // takes effect at the next opening only
  port.sulje();
  EXPECT_EQ(port.eventThread, nullptr);
  EXPECT_EQ(fake.openHandleCount(), 0u);
}

TEST_F(Background, AfterAFailedWaitTheThreadPostsNothingUntilReopened) {
  fake.failCall("WaitCommEvent", 1);
  open({ceRxChar, ceCts});
  logOwnerEvents();
  auto stoppedPauses = [&] {
    std::size_t n = 0;
    for (const auto& c : fake.callsNamed("Sleep")) n += c.value == 200;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return stoppedPauses() >= 2; }));
  fake.raiseCommEvent(platform::EV_CTS);
  const std::size_t seen = stoppedPauses();
  ASSERT_TRUE(eventually([&] { return stoppedPauses() >= seen + 2; }));
  EXPECT_EQ(fake.countOf("WaitCommEvent"), 1u);
  EXPECT_EQ(port.hiddenWindow().dispatchPending(), 0u);

  port.sulje();
  port.aukaise();
  ASSERT_TRUE(pumpUntil(port, [&] { return countIn("tapahtumat") == 1; }));  // the raised CTS
}

// Windows ends a wait when the mask changes and refuses the next one while the mask is empty; the
// thread must go on watching, so the events of a mask given again still arrive.
TEST_F(Background, AnEmptiedMaskPausesTheWatchingWithoutEndingIt) {
  open({ceCts});
  logOwnerEvents();
  ASSERT_TRUE(eventually([&] { return fake.countOf("WaitCommEvent") >= 1; }));
  port.SammutaEventti(platform::EV_CTS);
  EXPECT_EQ(port.eventMask, 0u);
  ASSERT_TRUE(eventually([&] { return fake.countOf("WaitCommEvent") >= 3; }));  // refused ones

  port.AktivoiEventti(platform::EV_CTS);
  fake.raiseCommEvent(platform::EV_CTS);
  ASSERT_TRUE(pumpUntil(port, [&] { return countIn("tapahtumat") == 1; }));
  port.sulje();
  EXPECT_EQ(port.eventThread, nullptr);
}

// --- Dispatch ---

TEST_F(Background, NoticeBoxesComeFirstInTheirOrderThenTheWriteEndTheReadAndTapahtumat) {
  open({});
  logOwnerEvents();
  platform::ScopedMessageBoxHandler logBoxes([this](platform::WindowHandle, const std::string& text,
                                                    const std::string& caption, std::uint32_t) {
    log.push_back(text + " | " + caption);
    return platform::IDOK;
  });
  fake.holdWrites(true);
  port.lahetettavat(mallocCopy("out"), 3);
  ASSERT_FALSE(port.txIdle);
  fake.holdWrites(false);
  fake.releaseWrites();
  port.vaihda_rx_raja(8);
  fake.pushInput("in");

  // Through the thread, which wakes to every bit at once and reports them in one mask.
  fake.raiseCommEvent(0x01FF & ~platform::EV_RXCHAR);
  port.AktivoiEventti(0x01FF);
  ASSERT_TRUE(pumpUntil(port, [&] { return countIn("tapahtumat") == 1; }));
  EXPECT_EQ(port.lastEvent, 0x01FFu);
  EXPECT_EQ(log, (Strings{"tapahtuma | DSR Eventti tuli", "tapahtuma | BREAK Eventti tuli",
                          "tapahtuma | ERROR Eventti tuli", "tapahtuma | RING Eventti tuli",
                          "tapahtuma | RLSD Eventti tuli", "tapahtuma | RX FLAG Eventti tuli",
                          "lahteneet_merkit", "tulleet_merkit in", "tapahtumat"}));
}

TEST_F(Background, TapahtumatComesOncePerMaskAlsoForCtsAlone) {
  open({});
  logOwnerEvents();
  dispatch(platform::EV_CTS);
  dispatch(platform::EV_CTS | 0x10000);  // bits above the low 16 are not part of the mask
  EXPECT_EQ(log, (Strings{"tapahtumat", "tapahtumat"}));
  EXPECT_EQ(port.lastEvent, platform::EV_CTS);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Background, MasksDispatchedWhileClosedAreDroppedAndOtherMessagesAnswerZero) {
  open({});
  logOwnerEvents();
  port.sulje();
  dispatch(platform::EV_RXCHAR | platform::EV_DSR);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(fake.countOf("ClearCommError"), 0u);
}

// --- Background reads ---

TEST_F(Background, SixthErrorQueryFailureInARowShowsItsBoxAndASuccessStartsTheCountAgain) {
  open({});
  fake.failCall("ClearCommError");
  for (int i = 0; i < 5; ++i) port.luku_aloita();
  EXPECT_TRUE(boxes.boxes().empty());
  port.luku_aloita();
  port.luku_aloita();
  EXPECT_EQ(boxTexts(), (Strings{"ClearCommError on ComPort COM2! | Port failed",
                                 "ClearCommError on ComPort COM2! | Port failed"}));
  EXPECT_EQ(fake.countOf("ReadFile"), 0u);

  fake.clearFailures();
  port.luku_aloita();
  EXPECT_EQ(clearErrorFailures.load(), 0);
  fake.failCall("ClearCommError");
  for (int i = 0; i < 5; ++i) port.luku_aloita();
  EXPECT_EQ(boxes.boxes().size(), 2u);
}

TEST_F(Background, InputOutputErrorShowsItsBoxAndTheReadIsStillMade) {
  open({});
  logOwnerEvents();
  port.vaihda_rx_raja(16);
  fake.setErrors(platform::CE_IOE);
  fake.pushInput("xy");
  port.luku_aloita();
  EXPECT_EQ(boxTexts(), Strings{"CE_IOE on ComPort COM2! | Port failed"});
  const auto read = fake.lastCall("ReadFile");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->overlapped);
  EXPECT_EQ(read->value, 16u) << "asks RX_notify, not what is waiting";
  EXPECT_EQ(log, Strings{"tulleet_merkit xy"});
  EXPECT_EQ(port.rxBuffer[2], '\0');
}

TEST_F(Background, AnEmptyQueueIsNotReadAndOnlyTheWaitReportsZeroBytes) {
  open({});
  logOwnerEvents();
  port.luku_aloita();
  EXPECT_EQ(fake.countOf("ReadFile"), 0u);
  fake.pushInput("z");
  port.vaihda_rx_raja(0);
  port.luku_aloita();  // reads 0 bytes at once: no call
  EXPECT_EQ(fake.countOf("ReadFile"), 1u);
  EXPECT_TRUE(log.empty());
  port.luku_odota();  // the read's event is signalled: its result, 0 bytes, is reported
  EXPECT_EQ(log, Strings{"tulleet_merkit "});
  EXPECT_EQ(fake.lastCall("WaitForSingleObject")->value, 5u);
  port.luku_odota();  // nothing more finished
  EXPECT_EQ(log.size(), 1u);
}

// --- The transmit queue ---

TEST_F(Background, WritesThatFinishAtOnceReportEachAndTransmitEmptyCountsNothingAgain) {
  open({});
  logOwnerEvents();
  port.lahetettavat(mallocCopy("abc"), 3);
  port.lahetettavat(mallocCopy("de"), 2);
  EXPECT_EQ(log, (Strings{"lahteneet_merkit", "lahteneet_merkit"}));
  dispatch(platform::EV_TXEMPTY);
  dispatch(platform::EV_TXEMPTY);
  EXPECT_EQ(port.txCount, 0);
  EXPECT_TRUE(port.txIdle);
  EXPECT_EQ(fake.countOf("WaitForSingleObject"), 0u) << "nothing outstanding to wait for";
  EXPECT_EQ(countIn("lahteneet_merkit"), 2u);
  const auto written = fake.written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "abcde");
}

TEST_F(Background, APendingWriteQueuesTheRestAndReportsOnceWhenTheQueueIsEmpty) {
  open({});
  logOwnerEvents();
  fake.holdWrites(true);
  port.lahetettavat(mallocCopy("abc"), 3);
  EXPECT_FALSE(port.txIdle);
  port.lahetettavat(mallocCopy("de"), 2);  // only queued while a write is outstanding
  EXPECT_EQ(fake.countOf("WriteFile"), 1u);
  EXPECT_EQ(port.txCount, 5);
  fake.holdWrites(false);
  fake.releaseWrites();
  dispatch(platform::EV_TXEMPTY);
  EXPECT_EQ(port.txCount, 0);
  EXPECT_TRUE(port.txIdle);
  EXPECT_EQ(log, (Strings{"lahteneet_merkit", "tapahtumat"}));
  const auto written = fake.written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "abcde");
}

TEST_F(Background, AnOverflowDropsTheBlockSilently) {
  open({});
  port.vaihda_tx_size(4);
  fake.holdWrites(true);
  port.lahetettavat(mallocCopy("abc"), 3);
  port.lahetettavat(mallocCopy("de"), 2);
  port.lahetettavat(nullptr, 1);
  port.lahetettavat(mallocCopy("x"), -1);
  EXPECT_EQ(port.txCount, 3);
  EXPECT_EQ(std::string(port.txBuffer, 3), "abc");
  EXPECT_TRUE(boxes.boxes().empty());
  port.sulje();
  port.lahetettavat(mallocCopy("f"), 1);  // closed: dropped too
  EXPECT_EQ(port.txCount, 3);
}

TEST_F(Background, AWriteThatFailsOutrightKeepsTheQueueForTheNextOne) {
  open({});
  logOwnerEvents();
  fake.failCall("WriteFile", 1);
  port.lahetettavat(mallocCopy("abc"), 3);
  EXPECT_TRUE(port.txIdle);
  EXPECT_EQ(port.txCount, 3);
  dispatch(platform::EV_TXEMPTY);  // no end to wait for
  port.lahetettavat(mallocCopy("d"), 1);
  EXPECT_EQ(port.txCount, 0);
  const auto written = fake.written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "abcd");
  EXPECT_EQ(log, (Strings{"tapahtumat", "lahteneet_merkit"}));
}

// The write that follows a finished one from the transmit-empty dispatch fails outright: no write
// is outstanding then, so a later transmit-empty must not wait for one (the fake's endless wait
// blocks like the system's; a watchdog closes the event to end the test if it does).
TEST_F(Background, AFollowOnWriteThatFailsOutrightLeavesNothingToWaitFor) {
  open({});
  logOwnerEvents();
  fake.holdWrites(true);
  port.lahetettavat(mallocCopy("abc"), 3);
  port.lahetettavat(mallocCopy("de"), 2);
  fake.holdWrites(false);
  fake.releaseWrites();
  fake.failCall("WriteFile", 1);
  dispatch(platform::EV_TXEMPTY);  // "abc" ends; the write of "de" fails outright
  EXPECT_TRUE(port.txIdle);
  EXPECT_EQ(port.txCount, 2);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool wedged = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, kPatience, [&] { return done; })) {
      wedged = true;
      fake.CloseHandle(port.writeOverlapped.hEvent);
    }
  });
  dispatch(platform::EV_TXEMPTY);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  ASSERT_FALSE(wedged) << "transmit-empty waited for a write that was never outstanding";

  port.lahetettavat(mallocCopy("f"), 1);  // the whole queue goes out with the next write
  EXPECT_EQ(port.txCount, 0);
  const auto written = fake.written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "abcdef");
  EXPECT_EQ(countIn("lahteneet_merkit"), 1u);
}

TEST_F(Background, AWriteThatEndsInFailureReturnsToIdle) {
  open({});
  logOwnerEvents();
  fake.holdWrites(true);
  port.lahetettavat(mallocCopy("abc"), 3);
  fake.releaseWrites();
  fake.failCall("GetOverlappedResult", 1);
  dispatch(platform::EV_TXEMPTY);
  EXPECT_TRUE(port.txIdle);
  EXPECT_EQ(port.txCount, 3) << "the device reported no byte taken";
  EXPECT_EQ(log, Strings{"tapahtumat"});
}

TEST(CommPortText, VirheKasittelijaIsItsWindows1252Bytes) {
  const std::string expected = {'T', '\xE4', 'm',    '\xE4', ' ', ' ', 'v', 'i', 'r', 'h', 'e',
                                'k', '\xE4', 's',    'i',    't', 't', 'e', 'l', 'i', 'j', '\xE4',
                                ' ', 'e',    'i',    ' ',    't', 'o', 'i', 'm', 'i', ' ', 'e',
                                'n', '\xE4', '\xE4', ' ',    'W', 'I', 'N', '9', '5', ':', 'n',
                                ' ', 'k',    'a',    'n',    's', 's', 'a'};
  EXPECT_EQ(TLorvikCommPort::virhe_kasittelija(), expected);
}

}  // namespace
}  // namespace r7k
