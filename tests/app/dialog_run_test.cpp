// The flash dialog running real flashing runs against the modem simulator on a pseudo-terminal,
// with the small embedded container: the whole road of a run, closing the dialog during one, and
// the run's two messages to the dialog: WM_CANCEL_OFF (1225) turns Cancel off; both it and
// WM_FLASH_DONE (1224) wait while the GUI thread waits for a worker in a close, and are handled
// after that wait, in the order they came.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "event_loop.h"
#include "job/flash_image.h"
#include "modem_fixture.h"

using r7k::app::CSingleFlashDlg;
using r7k::app::TCSingleFlashDlg;

namespace {
constexpr int kRunLimitMs = 30000;  // bound for one whole run of the small image
}

class DialogRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void wholeRunEndsInInformationBox();
  void closeInFirstMomentsCancelsThenSecondCloseEnds();
  void closeLaterWaitsForTheRunsEnd();
  void closeWaitsWhileWorkerAsksABox();
  void cancelOffTurnsCancelOffAndNothingElse();
  void messagesDuringTheCloseWaitAreHandledAfterIt();

 private:
  // The dialog's state while a box is up.
  struct AtBox {
    int initBar = -1;
    int progBar = -1;
    bool flashEnabled = true;
    bool cancelEnabled = true;
  };
  void recordStateAtBoxes();

  std::unique_ptr<r7k::platform::TempPortsFolder> ports_;
  std::unique_ptr<r7k::app::TGuiMessageBoxes> boxes_;
  std::unique_ptr<BoxAnswerer> answerer_;
  QPointer<TCSingleFlashDlg> dlg_;
  QList<AtBox> atBoxes_;
  std::uint32_t smallPayloadLength_ = 0;
};

void DialogRunTest::init() {
  ports_ = std::make_unique<r7k::platform::TempPortsFolder>();
  boxes_ = std::make_unique<r7k::app::TGuiMessageBoxes>();
  answerer_ = std::make_unique<BoxAnswerer>();
  dlg_ = new TCSingleFlashDlg(*boxes_);
  CSingleFlashDlg = dlg_;
  dlg_->show();
  QVERIFY(QTest::qWaitForWindowActive(dlg_));
  atBoxes_.clear();
  recordStateAtBoxes();
  r7k::FlashImage image;
  QCOMPARE(r7k::prepareImage(*r7k::loadEmbeddedContainer(), image), r7k::ImageStatus::Ready);
  smallPayloadLength_ = image.split.payloadLength;
}

void DialogRunTest::cleanup() {
  delete dlg_.data();  // waits for a worker still running
  answerer_.reset();
  boxes_.reset();
  ports_.reset();
}

void DialogRunTest::recordStateAtBoxes() {
  answerer_->onBox([this](const BoxAnswerer::Box&) {
    if (dlg_.isNull()) return;
    atBoxes_.append({dlg_->init_bar->value(), dlg_->prog_bar->value(),
                     dlg_->Flash_tiedosto->isEnabled(), dlg_->peruuta->isEnabled()});
  });
}

void DialogRunTest::wholeRunEndsInInformationBox() {
  TCSingleFlashDlg& d = *dlg_;
  auto modem = startModem(3);
  d.portti_id->setCurrentIndex(3);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  d.Flash_tiedosto->click();

  QVERIFY(d.worker != nullptr);
  QCOMPARE(d.job.portNumber, 3);
  QVERIFY(!d.Flash_tiedosto->isEnabled());
  QVERIFY(!d.peruuta->isEnabled());
  QCOMPARE(d.init_bar->maximum(), 22);
  QCOMPARE(d.prog_bar->maximum(), static_cast<int>(smallPayloadLength_));

  // Esc does nothing during a run (Cancel is off: no stop is asked); changing the port changes
  // nothing for it.
  QTest::keyClick(&d, Qt::Key_Escape);
  QVERIFY(d.isVisible());
  QVERIFY(d.worker != nullptr);
  QCOMPARE(d.job.cancelRequested.load(), 0);
  d.portti_id->setCurrentIndex(5);
  QVERIFY(!d.Flash_tiedosto->isEnabled());
  d.portti_id->setCurrentIndex(0);
  QVERIFY(!d.Flash_tiedosto->isEnabled());

  QTRY_COMPARE_WITH_TIMEOUT(answerer_->boxes().size(), 1, kRunLimitMs);
  const BoxAnswerer::Box box = answerer_->boxes().first();
  QCOMPARE(box.text, QStringLiteral("Programming completed succesfully!"));
  QCOMPARE(box.caption, QStringLiteral("Information"));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QStringList{"OK"});
  QVERIFY(box.topmost);
  // While the box is up the bars still show the finished run and the buttons are still off.
  const AtBox atBox = atBoxes_.first();
  QCOMPARE(atBox.initBar, 22);
  QCOMPARE(atBox.progBar, static_cast<int>(smallPayloadLength_));
  QVERIFY(!atBox.flashEnabled && !atBox.cancelEnabled);
  // After OK: bars at 0, worker released, both buttons back.
  QCOMPARE(d.init_bar->value(), 0);
  QCOMPARE(d.prog_bar->value(), 0);
  QVERIFY(d.worker == nullptr);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());

  QVERIFY(modem->waitUntilDone(5000));
  const r7k::sim::SimulatorReport report = modem->report();
  QCOMPARE(report.comNumber, 3);
  QVERIFY(report.imageMatches);
  QCOMPARE(report.programmed.size(), static_cast<std::size_t>(smallPayloadLength_));

  // Flash stays enabled after a run although "Select port" is shown; its press asks for a port.
  d.Flash_tiedosto->click();
  QCOMPARE(answerer_->texts().value(1), QStringLiteral("You must slect serialport first !!"));
  QVERIFY(d.worker == nullptr);
}

void DialogRunTest::closeInFirstMomentsCancelsThenSecondCloseEnds() {
  TCSingleFlashDlg& d = *dlg_;
  auto modem = startModem(3);
  d.portti_id->setCurrentIndex(3);
  d.Flash_tiedosto->click();

  // The run sees the flag at its one check: the close waits for that, then is refused.
  QVERIFY(!d.close());
  QVERIFY(d.isVisible());
  QVERIFY(d.worker == nullptr);
  QCOMPARE(d.job.resultCode, 98);
  QVERIFY(answerer_->boxes().isEmpty());  // the run's message is handled after the wait

  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts(), QStringList{"User interrupted flashing!"}, 5000);
  QCOMPARE(answerer_->boxes().first().caption, QStringLiteral("Information"));
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());
  QVERIFY(modem->waitForRuns(1, 5000));
  QCOMPARE(modem->report().frames.requests, 0);  // nothing was sent to the modem

  // A second close, now idle, ends the application.
  QTimer::singleShot(0, &d, [&d] { d.close(); });
  QCOMPARE(runApplicationLoop(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(dlg_.isNull(), 2000);
  QVERIFY(CSingleFlashDlg == nullptr);
}

void DialogRunTest::closeLaterWaitsForTheRunsEnd() {
  TCSingleFlashDlg& d = *dlg_;
  r7k::sim::SimulatorOptions slow;
  slow.programMsPerPacket = 10;  // keeps the programming going while the close comes in
  auto modem = startModem(3, slow);
  d.portti_id->setCurrentIndex(3);
  d.Flash_tiedosto->click();

  QTRY_VERIFY_WITH_TIMEOUT(d.prog_bar->value() > 0, kRunLimitMs);
  QVERIFY(!d.close());
  // The close returned only after the run had ended.
  QVERIFY(d.worker == nullptr);
  QCOMPARE(d.job.resultCode, 0);
  QCOMPARE(d.job.bytesProgrammed, smallPayloadLength_);
  QVERIFY(answerer_->boxes().isEmpty());
  QVERIFY(d.isVisible());

  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts(), QStringList{"Programming completed succesfully!"},
                            5000);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());
  QVERIFY(modem->waitUntilDone(5000));
  QVERIFY(modem->report().imageMatches);
}

void DialogRunTest::closeWaitsWhileWorkerAsksABox() {
  TCSingleFlashDlg& d = *dlg_;
  // Nothing behind COM16: the serial component's notice comes from the worker thread while the
  // GUI thread is already waiting in the close.
  d.portti_id->setCurrentIndex(16);
  d.Flash_tiedosto->click();
  QVERIFY(!d.close());
  QVERIFY(d.worker == nullptr);
  QCOMPARE(answerer_->boxes().size(), 1);
  const BoxAnswerer::Box notice = answerer_->boxes().first();
  QCOMPARE(notice.text, QStringLiteral("Port COM16 doesn't exist or is already in use"));
  QCOMPARE(notice.caption, QStringLiteral("Error opening port"));
  QCOMPARE(notice.icon, QMessageBox::Information);

  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts().value(1),
                            QStringLiteral("ERROR: Couldn't open com port!"), 5000);
  QVERIFY(d.Flash_tiedosto->isEnabled());
}

void DialogRunTest::cancelOffTurnsCancelOffAndNothingElse() {
  TCSingleFlashDlg& d = *dlg_;
  d.portti_id->setCurrentIndex(2);
  QVERIFY(d.peruuta->isEnabled());
  // Posted from another thread, as the run posts it.
  std::thread([&d] { r7k::platform::PostMessage(&d, r7k::platform::WM_CANCEL_OFF, 0, 0); }).join();
  QTRY_VERIFY_WITH_TIMEOUT(!d.peruuta->isEnabled(), 2000);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.isVisible());
  QVERIFY(answerer_->boxes().isEmpty());
  // Esc presses Cancel only while it is enabled: the dialog stays.
  QTest::keyClick(&d, Qt::Key_Escape);
  QVERIFY(d.isVisible());
}

void DialogRunTest::messagesDuringTheCloseWaitAreHandledAfterIt() {
  TCSingleFlashDlg& d = *dlg_;
  // Nothing behind COM16: the worker asks the serial component's notice while the GUI thread
  // waits for it in the close.
  bool cancelOnDuringNotice = false;
  int boxesDuringNotice = -1;
  bool cancelOnAtResult = true;
  answerer_->onBox([&](const BoxAnswerer::Box& box) {
    if (box.caption == QStringLiteral("Error opening port")) {
      // A WM_CANCEL_OFF arrives while the notice is up; the notice's own event loop runs for a
      // while before it is answered.
      d.peruuta->setEnabled(true);
      std::thread([&d] {
        r7k::platform::PostMessage(&d, r7k::platform::WM_CANCEL_OFF, 0, 0);
      }).join();
      answerer_->hold(true);
      QTest::qWait(300);
      answerer_->hold(false);
      cancelOnDuringNotice = d.peruuta->isEnabled();
      boxesDuringNotice = static_cast<int>(answerer_->boxes().size());
    } else if (box.caption == QStringLiteral("Information")) {
      cancelOnAtResult = d.peruuta->isEnabled();
    }
  });
  d.portti_id->setCurrentIndex(16);
  d.Flash_tiedosto->click();
  QVERIFY(!d.close());
  QVERIFY(d.worker == nullptr);
  QVERIFY2(cancelOnDuringNotice, "WM_CANCEL_OFF was handled inside the wait");
  QCOMPARE(boxesDuringNotice, 1);

  // After the wait: first the held WM_CANCEL_OFF, then the run's WM_FLASH_DONE with its box.
  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts().size(), 2, 5000);
  QCOMPARE(answerer_->texts().value(1), QStringLiteral("ERROR: Couldn't open com port!"));
  QVERIFY2(!cancelOnAtResult, "WM_CANCEL_OFF was dropped or came after WM_FLASH_DONE");
  QVERIFY(d.peruuta->isEnabled());
  QVERIFY(d.Flash_tiedosto->isEnabled());
}

int main(int argc, char** argv) {
  r7k::app::TFlashApplication application(argc, argv);
  DialogRunTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_run_test.moc"
