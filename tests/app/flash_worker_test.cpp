// The worker thread of a run and the GUI thread's wait for it: the run's code is stored before
// WM_FLASH_DONE is posted, exactly once; while the GUI thread waits for a worker it shows the
// worker's Yes/No box, and the messages posted to its windows stay queued until after the wait.
// Each run leaves its line in the run log.
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <optional>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_event.h"
#include "box_answerer.h"
#include "dialog/flash_event_3069.h"
#include "job/flash_image.h"
#include "modem_fixture.h"
#include "platform/state_folder.h"
#include "platform/testing/recorders.h"
#include "records/run_log.h"

using r7k::dialog::TFlash_event_3069;
using r7k::platform::WM_FLASH_DONE;

namespace {

// Records each post together with the job's result code at the moment of the post.
class CodeAtPost : public r7k::platform::MessageReceiver {
 public:
  explicit CodeAtPost(const r7k::CMassFlash_3069& job) : job_(job) {}
  void post(std::uint32_t message, std::uintptr_t, std::intptr_t) override {
    if (message == WM_FLASH_DONE) {
      codeAtDone = job_.resultCode;
      ++doneCount;
    }
  }
  std::atomic<int> doneCount = 0;
  std::atomic<int> codeAtDone = -1;

 private:
  const r7k::CMassFlash_3069& job_;
};

// A window on the GUI thread: counts the WM_FLASH_DONE messages actually handled.
class GuiWindow : public QObject, public r7k::platform::MessageReceiver {
 public:
  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    r7k::app::postMessageEvent(this, message, wParam, lParam);
  }
  bool event(QEvent* event) override {
    if (event->type() != r7k::app::MessageEvent::kType) return QObject::event(event);
    if (static_cast<r7k::app::MessageEvent*>(event)->message == WM_FLASH_DONE) ++handledDone;
    return true;
  }
  int handledDone = 0;
};

}  // namespace

class FlashWorkerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void codeStoredBeforeTheOneDoneMessage();
  void waitShowsWorkersYesNoBoxAndHoldsPosts_data();
  void waitShowsWorkersYesNoBoxAndHoldsPosts();

 private:
  std::unique_ptr<r7k::platform::TempPortsFolder> ports_;
  // The run log's records of the runs of this test, oldest first.
  std::vector<r7k::records::RunRecord> loggedRuns() const {
    return r7k::records::RunLog(stateDir_->path().toStdString()).last(10);
  }

  std::unique_ptr<QTemporaryDir> stateDir_;
  std::optional<r7k::platform::ScopedStateFolder> state_;
  r7k::FlashImage image_;
};

void FlashWorkerTest::init() {
  ports_ = std::make_unique<r7k::platform::TempPortsFolder>();
  stateDir_ = std::make_unique<QTemporaryDir>();
  state_.emplace(stateDir_->path().toStdString());
  QCOMPARE(r7k::prepareImage(*r7k::loadEmbeddedContainer(), image_), r7k::ImageStatus::Ready);
}

void FlashWorkerTest::cleanup() {
  state_.reset();
  stateDir_.reset();
  ports_.reset();
}

void FlashWorkerTest::codeStoredBeforeTheOneDoneMessage() {
  r7k::platform::BoxRecorder notices;  // the serial component's notice about the missing port
  r7k::platform::ScopedMessageBoxHandler answerNotices(notices.handler());
  r7k::CMassFlash_3069 job;
  r7k::fillStandardJob(job, image_, 16);  // nothing behind COM16
  job.resultCode = -5;
  CodeAtPost owner(job);

  auto worker = std::make_unique<TFlash_event_3069>();
  worker->job = &job;
  worker->ownerWindow = &owner;
  QVERIFY(worker->Suspended() && !worker->Finished());  // created suspended
  worker->SetPriorityHighest();
  worker->Resume();
  worker->WaitFor();

  QCOMPARE(owner.doneCount.load(), 1);
  QCOMPARE(owner.codeAtDone.load(), 48);
  QCOMPARE(job.resultCode, 48);
  QCOMPARE(notices.boxes().size(), std::size_t{1});
  worker.reset();  // releasing an ended worker returns at once

  const auto runs = loggedRuns();
  QCOMPARE(runs.size(), std::size_t{1});
  QCOMPARE(runs[0].program, std::string("r7kflash"));
  QCOMPARE(runs[0].port, std::string("COM16"));
  QCOMPARE(runs[0].resultCode, 48);
  QCOMPARE(runs[0].phase, std::string("opening port"));
}

void FlashWorkerTest::waitShowsWorkersYesNoBoxAndHoldsPosts_data() {
  QTest::addColumn<int>("reply");
  QTest::addColumn<QMessageBox::StandardButton>("answer");
  QTest::addColumn<int>("code");
  QTest::newRow("No ends the run") << int(r7k::sim::ReplyVariant::FlashOk) << QMessageBox::No << 85;
  QTest::newRow("Yes goes on to the download")
      << int(r7k::sim::ReplyVariant::FlashOkCrypt) << QMessageBox::Yes << 0;
}

void FlashWorkerTest::waitShowsWorkersYesNoBoxAndHoldsPosts() {
  QFETCH(int, reply);
  QFETCH(QMessageBox::StandardButton, answer);
  QFETCH(int, code);
  r7k::sim::SimulatorOptions options;
  options.reply = r7k::sim::replyText(static_cast<r7k::sim::ReplyVariant>(reply));
  auto modem = startModem(3, options);

  r7k::app::TGuiMessageBoxes boxes;
  BoxAnswerer answerer;
  answerer.answerNext(answer);
  GuiWindow owner;
  r7k::platform::MessageRecorder bars;
  r7k::CMassFlash_3069 job;
  r7k::fillStandardJob(job, image_, 3);
  job.confirmMismatch = 1;  // an old "FLASH OK" reply makes the run ask Yes/No
  job.dialogWindow = &owner;
  job.initBarWindow = &bars;
  job.progBarWindow = &bars;

  TFlash_event_3069 worker;
  worker.job = &job;
  worker.ownerWindow = &owner;
  worker.SetPriorityHighest();
  worker.Resume();
  boxes.waitForThread(worker);

  QCOMPARE(job.resultCode, code);
  const auto runs = loggedRuns();
  QCOMPARE(runs.size(), std::size_t{1});
  QCOMPARE(runs[0].resultCode, code);
  QCOMPARE(runs[0].device, modem->slavePath());
  QCOMPARE(runs[0].bytesProgrammed, code == 0 ? job.payloadLength : 0u);
  QCOMPARE(answerer.boxes().size(), 1);
  const BoxAnswerer::Box box = answerer.boxes().first();
  QCOMPARE(box.caption, QStringLiteral("FLASH ERROR !!"));
  QVERIFY2(box.text.startsWith("You try to flash H8/3069 software to modem\n"),
           qPrintable(box.text));
  QCOMPARE(box.buttons, (QStringList{"Yes", "No"}));
  QCOMPARE(box.defaultButton, QStringLiteral("No"));
  QCOMPARE(box.icon, QMessageBox::Warning);

  // WM_FLASH_DONE was posted before the wait ended but is handled only after it.
  QCOMPARE(owner.handledDone, 0);
  QTRY_COMPARE_WITH_TIMEOUT(owner.handledDone, 1, 2000);
}

int main(int argc, char** argv) {
  r7k::app::TFlashApplication application(argc, argv);
  FlashWorkerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "flash_worker_test.moc"
