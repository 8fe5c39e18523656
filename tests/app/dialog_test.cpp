// The flash dialog without a run: its start state, layout, texts, hints, port list, keys and the
// boxes that a start with nothing to flash ends in.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "event_loop.h"
#include "platform/testing/temp_ports_folder.h"

using r7k::app::CSingleFlashDlg;
using r7k::app::TCSingleFlashDlg;

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startState();
  void controlLayout_data();
  void controlLayout();
  void hintsAndTabOrder();
  void portSelectionEnablesFlash();
  void comItemsTellTheirDevice();
  void comItemTellsWhoHoldsItsDevice();
  void flashWithoutPortAsksForOne();
  void accelerators();
  void enterPressesOnlyAFocusedButton();
  void escClosesIdleDialogAndEndsApplication();
  void exceptionFromHandlerIsShownAndLoopGoesOn();

 private:
  std::unique_ptr<r7k::platform::TempPortsFolder> ports_;
  std::unique_ptr<r7k::app::TGuiMessageBoxes> boxes_;
  std::unique_ptr<BoxAnswerer> answerer_;
  QPointer<TCSingleFlashDlg> dlg_;
};

void DialogTest::init() {
  ports_ = std::make_unique<r7k::platform::TempPortsFolder>();
  boxes_ = std::make_unique<r7k::app::TGuiMessageBoxes>();
  answerer_ = std::make_unique<BoxAnswerer>();
  dlg_ = new TCSingleFlashDlg(*boxes_);
  CSingleFlashDlg = dlg_;
}

void DialogTest::cleanup() {
  delete dlg_.data();
  answerer_.reset();
  boxes_.reset();
  ports_.reset();
}

void DialogTest::startState() {
  TCSingleFlashDlg& d = *dlg_;
  QCOMPARE(d.portti_id->count(), 17);
  QCOMPARE(d.portti_id->currentIndex(), 0);
  QCOMPARE(d.portti_id->currentText(), QStringLiteral("Select port"));
  QCOMPARE(d.portti_id->itemText(1), QStringLiteral("COM1"));
  QCOMPARE(d.portti_id->itemText(16), QStringLiteral("COM16"));
  QVERIFY(!d.portti_id->isEditable());
  QVERIFY(!d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());
  QCOMPARE(d.init_bar->value(), 0);
  QCOMPARE(d.prog_bar->value(), 0);
  QCOMPARE(d.init_bar->maximum(), 100);
  QCOMPARE(d.prog_bar->maximum(), 100);
  QCOMPARE(d.Label1->text(), QStringLiteral("Modem name : R7K_UHF"));
  QCOMPARE(d.Label2->text(), QStringLiteral("Version : 4.0.15.2"));
  QCOMPARE(d.Label3->text(), QStringLiteral("Software update"));
  QCOMPARE(d.Label4->text(), QStringLiteral("Kavor Modems"));
  QCOMPARE(d.Label9->text(), QStringLiteral("COM &port"));
  QCOMPARE(d.Flash_tiedosto->text(), QStringLiteral("Fl&ash"));
  QCOMPARE(d.peruuta->text(), QStringLiteral("Cancel"));
  QCOMPARE(d.GroupBox1->title(), QStringLiteral("Initialize"));
  QCOMPARE(d.GroupBox2->title(), QStringLiteral("Loading program file"));
  QVERIFY(d.worker == nullptr);
  QVERIFY(d.imageCopy == nullptr);

  // Fixed frame with a title bar but no title text and no buttons, 537 x 282, centred.
  QVERIFY(d.windowTitle().isEmpty());
  const Qt::WindowFlags flags = d.windowFlags();
  QVERIFY(flags.testFlag(Qt::CustomizeWindowHint) && flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinMaxButtonsHint));
  QCOMPARE(d.size(), QSize(537, 282));
  QCOMPARE(d.minimumSize(), d.maximumSize());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QCOMPARE(d.pos(), QPoint(screen.width() / 2 - 268, screen.height() / 2 - 141));

  // Our own icon, in both sizes, also shown in Image1.
  QVERIFY(d.windowIcon().availableSizes().contains(QSize(32, 32)));
  QVERIFY(d.windowIcon().availableSizes().contains(QSize(16, 16)));
  QCOMPARE(d.Image1->pixmap().size(), QSize(32, 32));

  // Fonts: 8 points for the form, 12 for the name lines and the maker, 18 bold for the title.
  QCOMPARE(d.font().pixelSize(), 11);
  QCOMPARE(d.Label1->font().pixelSize(), 16);
  QCOMPARE(d.Label2->font().pixelSize(), 16);
  QCOMPARE(d.Label4->font().pixelSize(), 16);
  QCOMPARE(d.Label3->font().pixelSize(), 24);
  QVERIFY(d.Label3->font().bold());
  QCOMPARE(d.font().families().value(0), QStringLiteral("MS Sans Serif"));
  QCOMPARE(d.Label3->font().families().value(0), QStringLiteral("Microsoft Sans Serif"));
}

void DialogTest::controlLayout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("design");
  QTest::addColumn<bool>("autoSized");
  QTest::newRow("Label9") << "Label9" << QRect(16, 232, 45, 13) << true;
  QTest::newRow("Label1") << "Label1" << QRect(8, 80, 109, 20) << true;
  QTest::newRow("Label2") << "Label2" << QRect(8, 112, 66, 20) << true;
  QTest::newRow("Label3") << "Label3" << QRect(168, 8, 190, 29) << true;
  QTest::newRow("Image1") << "Image1" << QRect(128, 8, 32, 32) << false;
  QTest::newRow("Label4") << "Label4" << QRect(128, 48, 161, 20) << true;
  QTest::newRow("GroupBox2") << "GroupBox2" << QRect(0, 184, 529, 41) << false;
  QTest::newRow("prog_bar") << "prog_bar" << QRect(8, 16, 513, 17) << false;
  QTest::newRow("portti_id") << "portti_id" << QRect(72, 232, 97, 21) << false;
  QTest::newRow("peruuta") << "peruuta" << QRect(432, 232, 89, 25) << false;
  QTest::newRow("Flash_tiedosto") << "Flash_tiedosto" << QRect(328, 232, 89, 25) << false;
  QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 144, 529, 41) << false;
  QTest::newRow("init_bar") << "init_bar" << QRect(8, 16, 513, 17) << false;
}

void DialogTest::controlLayout() {
  QFETCH(QString, name);
  QFETCH(QRect, design);
  QFETCH(bool, autoSized);
  TCSingleFlashDlg& d = *dlg_;
  const std::map<QString, QWidget*> controls{
      {"Label9", d.Label9},   {"Label1", d.Label1},       {"Label2", d.Label2},
      {"Label3", d.Label3},   {"Image1", d.Image1},       {"Label4", d.Label4},
      {"GroupBox2", d.GroupBox2}, {"prog_bar", d.prog_bar}, {"portti_id", d.portti_id},
      {"peruuta", d.peruuta}, {"Flash_tiedosto", d.Flash_tiedosto},
      {"GroupBox1", d.GroupBox1}, {"init_bar", d.init_bar}};
  QWidget* control = controls.at(name);
  const QWidget* parent = (name == "prog_bar") ? static_cast<QWidget*>(d.GroupBox2)
                          : (name == "init_bar") ? static_cast<QWidget*>(d.GroupBox1)
                                                 : static_cast<QWidget*>(&d);
  QCOMPARE(control->parentWidget(), parent);
  QCOMPARE(control->pos(), design.topLeft());
  if (!autoSized) {
    QCOMPARE(control->size(), design.size());
    return;
  }
  // Auto-sized labels grow to show their whole text, never shrink below their design size.
  QVERIFY(control->width() >= design.width() && control->height() >= design.height());
  QVERIFY(control->width() >= control->sizeHint().width());
}

void DialogTest::hintsAndTabOrder() {
  TCSingleFlashDlg& d = *dlg_;
  const std::vector<std::tuple<QWidget*, QString, QString>> hints{
      {d.prog_bar, "Programming", "Progress of programming."},
      {d.init_bar, "Programming", "Progress of programming."},
      {d.portti_id, "Serial port", "Select serial port."},
      {d.peruuta, "Cancel", "Cancel flashing."},
      {d.Flash_tiedosto, "Flash", "Start Flashing."}};
  for (const auto& [control, shortHint, longHint] : hints) {
    QCOMPARE(control->toolTip(), shortHint);
    QCOMPARE(control->statusTip(), longHint);
  }
  QCOMPARE(d.portti_id->nextInFocusChain(), d.Flash_tiedosto);
  QCOMPARE(d.Flash_tiedosto->nextInFocusChain(), d.peruuta);
}

void DialogTest::portSelectionEnablesFlash() {
  TCSingleFlashDlg& d = *dlg_;
  d.portti_id->setCurrentIndex(3);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  d.portti_id->setCurrentIndex(0);
  QVERIFY(!d.Flash_tiedosto->isEnabled());
  d.portti_id->setCurrentIndex(16);
  QVERIFY(d.Flash_tiedosto->isEnabled());

  // The user's way: keys on the focused list.
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  d.portti_id->setFocus();
  QTest::keyClick(d.portti_id, Qt::Key_Home);
  QCOMPARE(d.portti_id->currentIndex(), 0);
  QVERIFY(!d.Flash_tiedosto->isEnabled());
  QTest::keyClick(d.portti_id, Qt::Key_Down);
  QCOMPARE(d.portti_id->currentText(), QStringLiteral("COM1"));
  QVERIFY(d.Flash_tiedosto->isEnabled());
}

void DialogTest::comItemsTellTheirDevice() {
  const QString folder = QString::fromStdString(ports_->path().string());
  const QString target = folder + "/pty-of-a-modem";
  QVERIFY(QFile::link(target, folder + "/COM3"));
  auto* list = dlg_->portti_id;
  list->refreshDeviceTips();
  const QString com3 = list->itemData(3, Qt::ToolTipRole).toString();
  QVERIFY2(com3.startsWith("COM3 reaches " + target), qPrintable(com3));
  QVERIFY2(com3.contains(folder), qPrintable(com3));
  const QString com16 = list->itemData(16, Qt::ToolTipRole).toString();
  QVERIFY2(com16.startsWith("COM16 reaches "), qPrintable(com16));
  QCOMPARE(list->itemText(3), QStringLiteral("COM3"));
  // COM3's link points nowhere: grey, yet selectable; COM4 reaches a device and keeps its colour.
  QVERIFY(QFile::link(QStringLiteral("/dev/null"), folder + "/COM4"));
  list->refreshDeviceTips();
  QVERIFY2(list->itemData(3, Qt::ToolTipRole).toString().endsWith("which is not present"),
           qPrintable(list->itemData(3, Qt::ToolTipRole).toString()));
  const QVariant grey = list->palette().color(QPalette::Disabled, QPalette::Text);
  QCOMPARE(list->itemData(3, Qt::ForegroundRole), grey);
  QVERIFY(!list->itemData(4, Qt::ForegroundRole).isValid());
  QCOMPARE(list->count(), 17);
  list->setCurrentIndex(3);
  QCOMPARE(list->currentIndex(), 3);

  // Opening the list brings the tips up to date.
  QVERIFY(QFile::remove(folder + "/COM3"));
  dlg_->show();
  list->showPopup();
  list->hidePopup();
  QVERIFY(!list->itemData(3, Qt::ToolTipRole).toString().contains(target));
}

void DialogTest::comItemTellsWhoHoldsItsDevice() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
  const QString slave = QString::fromLocal8Bit(::ptsname(master));
  ports_->link(4, slave.toStdString());
  // Another program with the device open: a child that opens it and waits to be killed.
  int ready[2];
  QVERIFY(::pipe(ready) == 0);
  const QByteArray path = slave.toLocal8Bit();
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
    [[maybe_unused]] const auto told = ::write(ready[1], fd >= 0 ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char opened = 0;
  const bool childOpened = ::read(ready[0], &opened, 1) == 1 && opened == 'y';
  ::close(ready[0]);

  auto* list = dlg_->portti_id;
  list->refreshDeviceTips();
  const QString held = list->itemData(4, Qt::ToolTipRole).toString();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  list->refreshDeviceTips();
  const QString free = list->itemData(4, Qt::ToolTipRole).toString();
  ::close(master);

  QVERIFY(childOpened);
  QVERIFY2(held.startsWith("COM4 reaches " + slave), qPrintable(held));
  QVERIFY2(held.contains(QStringLiteral("in use by ")) &&
               held.contains(QStringLiteral("(pid %1)").arg(holder)),
           qPrintable(held));
  QVERIFY2(!free.contains(QStringLiteral("in use")), qPrintable(free));
}

void DialogTest::flashWithoutPortAsksForOne() {
  TCSingleFlashDlg& d = *dlg_;
  // Flash is enabled after a run whatever the list shows; its press then finds no port.
  d.Flash_tiedosto->setEnabled(true);
  d.init_bar->setPosition(7);
  d.prog_bar->setPosition(9);
  QList<int> barsAtBox;
  answerer_->onBox([&](const BoxAnswerer::Box&) {
    barsAtBox = {d.init_bar->value(), d.prog_bar->value()};
  });
  d.Flash_tiedosto->click();
  QCOMPARE(answerer_->boxes().size(), 1);
  const BoxAnswerer::Box box = answerer_->boxes().first();
  QCOMPARE(box.text, QStringLiteral("You must slect serialport first !!"));
  QCOMPARE(box.caption, QStringLiteral("Software update"));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QStringList{"OK"});
  QCOMPARE(barsAtBox, (QList<int>{0, 0}));
  QVERIFY(d.worker == nullptr);
  QVERIFY(d.imageCopy == nullptr);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());
}

void DialogTest::accelerators() {
  TCSingleFlashDlg& d = *dlg_;
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  d.peruuta->setFocus();
  QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
  QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(d.portti_id), 2000);

  QSignalSpy pressed(d.Flash_tiedosto, &QPushButton::clicked);
  QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier);  // disabled: nothing
  QVERIFY(!pressed.wait(300));
  d.Flash_tiedosto->setEnabled(true);  // item 0 still selected: the press ends in the port box
  QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier);
  QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, 2000);
  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts(), QStringList{"You must slect serialport first !!"},
                            2000);

  // Key presses that reach a control without passing the toolkit's mnemonics, as on an X server
  // where the window was never activated, still press Flash and focus the port list.
  d.Flash_tiedosto->setEnabled(true);
  QKeyEvent altA(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, QStringLiteral("a"));
  QApplication::sendEvent(d.portti_id, &altA);
  QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 2, 2000);
  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts().size(), 2, 2000);
  QCOMPARE(d.portti_id->currentIndex(), 0);  // not taken as a search for an item
  QCOMPARE(d.focusWidget(), static_cast<QWidget*>(d.Flash_tiedosto));
  QKeyEvent altP(QEvent::KeyPress, Qt::Key_P, Qt::AltModifier, QStringLiteral("p"));
  QApplication::sendEvent(d.peruuta, &altP);
  QCOMPARE(d.focusWidget(), static_cast<QWidget*>(d.portti_id));
}

void DialogTest::enterPressesOnlyAFocusedButton() {
  TCSingleFlashDlg& d = *dlg_;
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  QVERIFY(!d.Flash_tiedosto->isDefault() && !d.peruuta->isDefault());
  QSignalSpy pressed(d.Flash_tiedosto, &QPushButton::clicked);
  d.portti_id->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(d.portti_id, Qt::Key_Down);
  QCOMPARE(d.portti_id->currentIndex(), 3);
  QTest::keyClick(d.portti_id, Qt::Key_Return);
  QTest::keyClick(d.portti_id, Qt::Key_Enter, Qt::KeypadModifier);
  QVERIFY(!pressed.wait(300));
  QVERIFY(d.worker == nullptr);
  QVERIFY(answerer_->texts().isEmpty());

  // On the focused button Enter presses it, as Space does (item 0: the press asks for a port).
  d.portti_id->setCurrentIndex(0);
  d.Flash_tiedosto->setEnabled(true);
  d.Flash_tiedosto->setFocus();
  QTest::keyClick(d.Flash_tiedosto, Qt::Key_Return);
  QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, 2000);
  QTRY_COMPARE_WITH_TIMEOUT(answerer_->texts(), QStringList{"You must slect serialport first !!"},
                            2000);
}

void DialogTest::escClosesIdleDialogAndEndsApplication() {
  TCSingleFlashDlg& d = *dlg_;
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));

  d.peruuta->setEnabled(false);  // as during a run: Esc does nothing
  QTest::keyClick(&d, Qt::Key_Escape);
  QVERIFY(d.isVisible());

  // With peruuta enabled, Esc presses it: the dialog closes and the application's loop ends.
  d.peruuta->setEnabled(true);
  QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);
  QTimer::singleShot(0, &d, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
  QCOMPARE(runApplicationLoop(), 0);
  QCOMPARE(lastWindow.count(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(dlg_.isNull(), 2000);  // closed and freed
  QVERIFY(CSingleFlashDlg == nullptr);
  QVERIFY(answerer_->boxes().isEmpty());
}

// An object whose event handler throws.
class Thrower : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("Access violation at address 0");
    return QObject::event(event);
  }
};

void DialogTest::exceptionFromHandlerIsShownAndLoopGoesOn() {
  Thrower thrower;
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QTRY_COMPARE_WITH_TIMEOUT(answerer_->boxes().size(), 1, 2000);
  const BoxAnswerer::Box box = answerer_->boxes().first();
  QCOMPARE(box.text, QStringLiteral("Access violation at address 0"));
  QCOMPARE(box.caption, QStringLiteral("Software update"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  // The loop goes on: the dialog still answers.
  dlg_->portti_id->setCurrentIndex(2);
  QVERIFY(dlg_->Flash_tiedosto->isEnabled());
}

int main(int argc, char** argv) {
  r7k::app::TFlashApplication application(argc, argv);
  DialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_test.moc"
