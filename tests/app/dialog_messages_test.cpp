// The dialog's two messages from a run: WM_CANCEL_OFF (1225) turns Cancel off; both it and
// WM_FLASH_DONE (1224) wait while the GUI thread waits for a worker in a close, and are handled
// after that wait, in the order they came.
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <thread>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "modem_fixture.h"

using r7k::app::CSingleFlashDlg;
using r7k::app::TCSingleFlashDlg;

class DialogMessagesTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void cancelOffTurnsCancelOffAndNothingElse();
  void messagesDuringTheCloseWaitAreHandledAfterIt();

 private:
  std::unique_ptr<PrivatePortsFolder> ports_;
  std::unique_ptr<r7k::app::TGuiMessageBoxes> boxes_;
  std::unique_ptr<BoxAnswerer> answerer_;
  QPointer<TCSingleFlashDlg> dlg_;
};

void DialogMessagesTest::init() {
  ports_ = std::make_unique<PrivatePortsFolder>();
  QVERIFY(ports_->isValid());
  boxes_ = std::make_unique<r7k::app::TGuiMessageBoxes>();
  answerer_ = std::make_unique<BoxAnswerer>();
  dlg_ = new TCSingleFlashDlg(*boxes_);
  CSingleFlashDlg = dlg_;
  dlg_->show();
  QVERIFY(QTest::qWaitForWindowActive(dlg_));
}

void DialogMessagesTest::cleanup() {
  delete dlg_.data();
  answerer_.reset();
  boxes_.reset();
  ports_.reset();
}

void DialogMessagesTest::cancelOffTurnsCancelOffAndNothingElse() {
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

void DialogMessagesTest::messagesDuringTheCloseWaitAreHandledAfterIt() {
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
  DialogMessagesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_messages_test.moc"
