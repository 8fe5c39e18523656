// The dialog's behaviour with a view that records every call: states and the controls enabled in
// each, the start of a run and the handlers of a whole run against the modem simulator, the three
// close paths, Esc, and the run's messages that come while the GUI thread waits for the worker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "dialog/dialog_texts.h"
#include "dialog_harness.h"
#include "job/flash_image.h"
#include "platform/state_folder.h"
#include "platform/testing/temp_ports_folder.h"
#include "sim/modem_simulator.h"

namespace r7k::dialog::test {
namespace {

constexpr int kRunLimitMs = 30000;  // bound for one whole run of the small image

std::unique_ptr<sim::ModemSimulator> startModem(int comNumber, sim::SimulatorOptions options = {}) {
  auto modem = std::make_unique<sim::ModemSimulator>(std::move(options));
  modem->publishAsCom(comNumber);
  modem->start();
  return modem;
}

class SingleFlashBehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlashImage image;
    ASSERT_EQ(prepareImage(*loadEmbeddedContainer(), image), ImageStatus::Ready);
    payloadLength_ = static_cast<int>(image.split.payloadLength);
  }

  // The enabled state of the three controls, in the behaviour's record: port list, Flash, Cancel.
  std::array<bool, 3> controls() const {
    return {d_.behaviour.enabled(Control::portti_id), d_.behaviour.enabled(Control::Flash_tiedosto),
            d_.behaviour.enabled(Control::peruuta)};
  }
  std::size_t logSize() const { return d_.view.log.size(); }
  std::vector<std::string> logSince(std::size_t from) const {
    return {d_.view.log.begin() + static_cast<std::ptrdiff_t>(from), d_.view.log.end()};
  }
  bool resultShown() const {
    for (const auto& box : d_.boxes)
      if (box.caption == kResultCaption) return true;
    return false;
  }

  platform::TempPortsFolder ports_;
  DialogHarness d_;
  int payloadLength_ = 0;
};

TEST_F(SingleFlashBehaviourTest, StartsIdleWithFlashOffAndPortSelectionSwitchesIt) {
  EXPECT_EQ(d_.behaviour.state(), DialogState::Idle);
  EXPECT_EQ(controls(), (std::array{true, false, true}));
  EXPECT_EQ(d_.view.log, (std::vector<std::string>{"enable portti_id 1", "enable Flash_tiedosto 0",
                                                   "enable peruuta 1"}));
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  EXPECT_EQ(d_.behaviour.imageCopy, nullptr);

  struct Step {
    int port;
    bool flash;
  };
  for (const Step step :
       {Step{3, true}, Step{0, false}, Step{16, true}, Step{1, true}, Step{0, false}}) {
    d_.view.port = step.port;
    d_.behaviour.portti_idChange();
    EXPECT_EQ(d_.behaviour.enabled(Control::Flash_tiedosto), step.flash) << "port " << step.port;
    EXPECT_EQ(d_.view.log.back(), std::string("enable Flash_tiedosto ") + (step.flash ? "1" : "0"));
  }
  EXPECT_TRUE(d_.boxes.empty());
}

TEST_F(SingleFlashBehaviourTest, WholeRunGoesThroughItsHandlersInOrder) {
  auto modem = startModem(3);
  d_.view.port = 3;
  d_.behaviour.portti_idChange();
  const std::size_t start = logSize();
  d_.behaviour.Flash_tiedostoClick();

  // The start, steps 1 to 11, in this order.
  EXPECT_EQ(logSince(start),
            (std::vector<std::string>{"position init_bar 0", "position prog_bar 0",
                                      "enable Flash_tiedosto 0", "enable peruuta 0",
                                      "range prog_bar " + std::to_string(payloadLength_),
                                      "range init_bar 22"}));
  ASSERT_NE(d_.behaviour.worker, nullptr);
  EXPECT_EQ(d_.behaviour.state(), DialogState::Running);
  EXPECT_EQ(controls(), (std::array{true, false, false}));
  const CMassFlash_3069& job = d_.behaviour.job;
  EXPECT_EQ(job.portNumber, 3);
  EXPECT_EQ(job.dialogWindow, &d_.view.window);
  EXPECT_EQ(job.initBarWindow, &d_.view.initBar);
  EXPECT_EQ(job.progBarWindow, &d_.view.progBar);
  EXPECT_EQ(job.payload, d_.behaviour.imageCursor);
  EXPECT_EQ(static_cast<int>(job.payloadLength), payloadLength_);
  EXPECT_EQ(job.cancelRequested.load(), 0);

  // While it runs: a second start, port changes and Esc change nothing.
  const auto* running = d_.behaviour.worker.get();
  d_.behaviour.Flash_tiedostoClick();
  EXPECT_EQ(d_.behaviour.worker.get(), running);
  for (const int port : {5, 0}) {
    d_.view.port = port;
    d_.behaviour.portti_idChange();
    EXPECT_FALSE(d_.behaviour.enabled(Control::Flash_tiedosto));
  }
  d_.behaviour.escapePressed();
  EXPECT_EQ(d_.find("close request"), -1);

  // At the result box the bars still show the whole run and both buttons are off.
  std::optional<std::array<bool, 3>> atBox;
  d_.onBox = [&](const DialogHarness::Box&) { atBox = controls(); };
  ASSERT_TRUE(d_.runUntil([&] { return resultShown(); }, kRunLimitMs));
  ASSERT_EQ(d_.boxes.size(), 1u);
  EXPECT_EQ(d_.boxes[0].caption, "Information");
  EXPECT_EQ(d_.boxes[0].text, "Programming completed succesfully!");
  EXPECT_EQ(d_.boxes[0].style, platform::MB_OK | platform::MB_TOPMOST);
  EXPECT_EQ(atBox, (std::array{true, false, false}));
  EXPECT_EQ(d_.view.initBar.values(platform::PBM_SETPOS).back(), 22u);
  EXPECT_EQ(d_.view.progBar.values(platform::PBM_SETPOS).back(),
            static_cast<std::uintptr_t>(payloadLength_));

  // WM_CANCEL_OFF came once, before the result; after OK the bars drop and the buttons return.
  const int box = d_.find("box Information");
  const int cancelOff = d_.find("enable peruuta 0", static_cast<int>(start) + 4);
  EXPECT_TRUE(cancelOff >= 0 && cancelOff < box);
  EXPECT_EQ(std::vector<std::string>(d_.view.log.begin() + box + 1, d_.view.log.end()),
            (std::vector<std::string>{"position init_bar 0", "position prog_bar 0",
                                      "enable Flash_tiedosto 1", "enable peruuta 1"}));
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  EXPECT_EQ(d_.behaviour.state(), DialogState::Idle);

  ASSERT_TRUE(modem->waitUntilDone(5000));
  EXPECT_EQ(modem->report().comNumber, 3);
  EXPECT_TRUE(modem->report().imageMatches);

  // Flash stays on after a run although no port is selected; its press asks for one.
  d_.view.port = 0;
  d_.behaviour.Flash_tiedostoClick();
  ASSERT_EQ(d_.boxes.size(), 2u);
  EXPECT_EQ(d_.boxes[1].text, "You must slect serialport first !!");
  EXPECT_EQ(d_.behaviour.worker, nullptr);
}

TEST_F(SingleFlashBehaviourTest, StartWithoutPortAsksForOneAndStartsNothing) {
  d_.view.port = 0;
  const std::size_t start = logSize();
  d_.behaviour.Flash_tiedostoClick();
  EXPECT_EQ(logSince(start),
            (std::vector<std::string>{"position init_bar 0", "position prog_bar 0",
                                      "box Software update: You must slect serialport first !!"}));
  EXPECT_EQ(d_.boxes.at(0).style, platform::MB_OK);
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  EXPECT_EQ(d_.behaviour.imageCopy, nullptr);
  EXPECT_EQ(d_.behaviour.state(), DialogState::Idle);
}

TEST_F(SingleFlashBehaviourTest, CloseWhileIdleEndsAtOnce) {
  d_.behaviour.peruutaClick();
  EXPECT_TRUE(d_.view.closed);
  EXPECT_EQ(d_.behaviour.state(), DialogState::Closed);
  EXPECT_TRUE(d_.boxes.empty());
}

TEST_F(SingleFlashBehaviourTest, CloseInFirstMomentsCancelsTheRunThenASecondCloseEnds) {
  auto modem = startModem(3);
  d_.view.port = 3;
  d_.behaviour.Flash_tiedostoClick();
  ASSERT_NE(d_.behaviour.worker, nullptr);

  // The run sees the flag at its one check: the close waits for that, then is refused.
  EXPECT_FALSE(d_.behaviour.closeRequested());
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  EXPECT_EQ(d_.behaviour.job.resultCode, 98);
  EXPECT_TRUE(d_.boxes.empty());  // the run's message is handled after the wait
  EXPECT_EQ(d_.behaviour.state(), DialogState::Idle);

  ASSERT_TRUE(d_.runUntil([&] { return resultShown(); }, 5000));
  EXPECT_EQ(d_.boxes.at(0).text, "User interrupted flashing!");
  EXPECT_EQ(controls(), (std::array{true, true, true}));
  ASSERT_TRUE(modem->waitForRuns(1, 5000));
  EXPECT_EQ(modem->report().frames.requests, 0);  // nothing was sent to the modem

  EXPECT_TRUE(d_.behaviour.closeRequested());
  EXPECT_EQ(d_.behaviour.state(), DialogState::Closed);
}

TEST_F(SingleFlashBehaviourTest, CloseLaterBlocksUntilTheRunHasEnded) {
  sim::SimulatorOptions slow;
  slow.programMsPerPacket = 10;  // keeps the programming going while the close comes in
  auto modem = startModem(3, slow);
  d_.view.port = 3;
  d_.behaviour.Flash_tiedostoClick();
  ASSERT_TRUE(d_.runUntil([&] { return !d_.view.progBar.values(platform::PBM_SETPOS).empty(); },
                          kRunLimitMs));

  EXPECT_FALSE(d_.behaviour.closeRequested());
  // The close returned only after the run had ended, with the run's own result.
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  EXPECT_EQ(d_.behaviour.job.resultCode, 0);
  EXPECT_EQ(static_cast<int>(d_.behaviour.job.bytesProgrammed), payloadLength_);
  EXPECT_TRUE(d_.boxes.empty());
  EXPECT_FALSE(d_.view.closed);

  ASSERT_TRUE(d_.runUntil([&] { return resultShown(); }, 5000));
  EXPECT_EQ(d_.boxes.at(0).text, "Programming completed succesfully!");
  EXPECT_EQ(controls(), (std::array{true, true, true}));
  ASSERT_TRUE(modem->waitUntilDone(5000));
  EXPECT_TRUE(modem->report().imageMatches);
}

TEST_F(SingleFlashBehaviourTest, EscapePressesCancelOnlyWhileItIsEnabled) {
  struct Case {
    bool cancelOff;  // WM_CANCEL_OFF came first
    bool closes;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    if (c.cancelOff) {
      d_.view.window.post(platform::WM_CANCEL_OFF, 0, 0);
      d_.deliverQueued();
      EXPECT_FALSE(d_.behaviour.enabled(Control::peruuta));
    } else {
      // Any run's end brings Cancel back.
      d_.view.window.post(platform::WM_FLASH_DONE, 0, 0);
      d_.deliverQueued();
      EXPECT_TRUE(d_.behaviour.enabled(Control::peruuta));
    }
    d_.behaviour.escapePressed();
    EXPECT_EQ(d_.find("close request") >= 0, c.closes) << "after WM_CANCEL_OFF: " << c.cancelOff;
    EXPECT_EQ(d_.view.closed, c.closes);
  }
}

// Nothing behind COM16: the serial component's notice comes from the worker thread while the GUI
// thread waits in the close. A WM_CANCEL_OFF reaches the dialog from the notice's own event loop;
// the run's WM_FLASH_DONE is posted after the notice, while the GUI thread waits again. After the
// wait the dialog handles them in the order they came: first WM_CANCEL_OFF, then WM_FLASH_DONE.
TEST_F(SingleFlashBehaviourTest, MessagesDuringTheCloseWaitAreHeldAndHandledAfterItInOrder) {
  std::optional<DialogState> stateAtNotice;
  std::size_t logAtNoticeEnd = 0;
  d_.onBox = [&](const DialogHarness::Box& box) {
    if (box.caption != "Error opening port") return;
    stateAtNotice = d_.behaviour.state();
    d_.view.window.post(platform::WM_CANCEL_OFF, 0, 0);
    d_.deliverQueued();
    logAtNoticeEnd = logSize();
  };
  d_.view.port = 16;
  d_.behaviour.Flash_tiedostoClick();
  const std::size_t started = logSize();
  EXPECT_FALSE(d_.behaviour.closeRequested());
  EXPECT_EQ(stateAtNotice, DialogState::Stopping);
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  // Nothing was handled inside the wait: the notice is the only line it added, besides the put
  // back of the held WM_CANCEL_OFF.
  EXPECT_EQ(logAtNoticeEnd, started + 1);
  EXPECT_EQ(
      logSince(started),
      (std::vector<std::string>{
          "box Error opening port: Port COM16 doesn't exist or is already in use", "repost 1225"}));

  ASSERT_TRUE(d_.runUntil([&] { return resultShown(); }, 5000));
  const int cancelOff = d_.find("enable peruuta 0", static_cast<int>(started));
  const int result = d_.find("box Information: ERROR: Couldn't open com port!");
  ASSERT_GE(cancelOff, 0) << "WM_CANCEL_OFF was dropped";
  EXPECT_LT(cancelOff, result) << "WM_CANCEL_OFF came after WM_FLASH_DONE";
  EXPECT_EQ(d_.view.log.back(), "enable peruuta 1");
  EXPECT_EQ(d_.boxes.size(), 2u);
}

// Ends the test program with `reason` unless disarmed within `seconds`: a call that deadlocks the
// GUI thread could never return to fail the test.
class Watchdog {
 public:
  Watchdog(int seconds, const char* reason)
      : thread_([this, seconds, reason] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; }))
            return;
          std::fprintf(stderr, "FAILED: %s\n", reason);
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread thread_;  // last: it starts once the rest exists
};

// The system's "Close window" or Task Manager's close reaches the dialog from the event loop of the
// serial component's notice, which the worker waits for: the close asks the run to stop and is
// refused at once; after the notice the run ends as it would, and a later close ends the dialog.
TEST_F(SingleFlashBehaviourTest, CloseFromTheLoopOfAWorkersBoxIsRefusedWithoutAWait) {
  std::optional<bool> closeAllowed;
  std::optional<DialogState> stateAfterClose;
  d_.onBox = [&](const DialogHarness::Box& box) {
    if (box.caption != "Error opening port") return;
    const Watchdog watchdog(20, "a close during the worker's box waits for the worker");
    closeAllowed = d_.behaviour.closeRequested();
    stateAfterClose = d_.behaviour.state();
  };
  d_.view.port = 16;
  d_.behaviour.Flash_tiedostoClick();
  ASSERT_TRUE(d_.runUntil([&] { return resultShown(); }, 10000));
  EXPECT_EQ(closeAllowed, false);
  EXPECT_EQ(stateAfterClose, DialogState::Running);
  EXPECT_EQ(d_.behaviour.job.cancelRequested.load(), 1);
  EXPECT_EQ(d_.boxes.back().text, "ERROR: Couldn't open com port!");
  EXPECT_EQ(d_.behaviour.worker, nullptr);
  EXPECT_FALSE(d_.view.closed);
  EXPECT_EQ(controls(), (std::array{true, true, true}));

  EXPECT_TRUE(d_.behaviour.closeRequested());
  EXPECT_EQ(d_.behaviour.state(), DialogState::Closed);
}

// The run log on storage that does not take the line until someone reads it (a named pipe): the
// result box comes all the same, and the line the log then gets is the run's.
TEST_F(SingleFlashBehaviourTest, ResultBoxDoesNotWaitForTheRunLogsStorage) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("r7k-slow-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path log = folder / "runs.jsonl";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const platform::ScopedStateFolder state(folder.string());

  // The reader starts only once the result box is up (or the wait for it has failed).
  std::future<std::string> line;
  const auto startReading = [&] {
    if (line.valid()) return;
    line = std::async(std::launch::async, [log] {
      std::ifstream in(log);
      std::string text;
      std::getline(in, text);
      return text;
    });
  };
  d_.onBox = [&](const DialogHarness::Box& box) {
    if (box.caption == kResultCaption) startReading();
  };
  d_.view.port = 16;
  d_.behaviour.Flash_tiedostoClick();
  const bool shown = d_.runUntil([&] { return resultShown(); }, 10000);
  startReading();
  EXPECT_TRUE(shown) << "the result box waited for the run log";
  ASSERT_EQ(line.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string written = line.get();
  EXPECT_NE(written.find("\"result\":48"), std::string::npos) << written;
  EXPECT_NE(written.find("\"port\":\"COM16\""), std::string::npos) << written;
  d_.runUntil([&] { return d_.behaviour.worker == nullptr; }, 10000);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace r7k::dialog::test
