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
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "dialog/dialog_layout.h"
#include "event_loop.h"
#include "platform/testing/temp_ports_folder.h"
#include "platform/window_messages.h"

using r7k::app::CSingleFlashDlg;
using r7k::app::TCSingleFlashDlg;
namespace layout = r7k::dialog::layout;

Q_DECLARE_METATYPE(const layout::ControlLayout*)

namespace {

QString nameOf(std::string_view name) { return QString::fromLatin1(name.data(), name.size()); }
QString faceOf(const layout::Font& font) { return nameOf(font.face); }

}  // namespace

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
  void escAsksTheBehaviour();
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
  const layout::Size client = layout::kClientSize;
  QCOMPARE(d.size(), QSize(client.width, client.height));
  QCOMPARE(d.minimumSize(), d.maximumSize());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QCOMPARE(d.pos(),
           QPoint(screen.width() / 2 - client.width / 2, screen.height() / 2 - client.height / 2));

  // Our own icon, in both sizes, also shown in Image1.
  QVERIFY(d.windowIcon().availableSizes().contains(QSize(32, 32)));
  QVERIFY(d.windowIcon().availableSizes().contains(QSize(16, 16)));
  QCOMPARE(d.Image1->pixmap().size(), d.Image1->size());

  // The form's font; each control's own is checked with its layout.
  QCOMPARE(d.font().pixelSize(), layout::kFormFont.pixelHeight);
  QCOMPARE(d.font().families().value(0), faceOf(layout::kFormFont));
  QVERIFY(!d.font().bold());
}

// Every control of the layout table, as the view built it: its parent, its place, its size (or,
// for an auto-sized label, at least its design size and its whole text), its font and its text.
void DialogTest::controlLayout_data() {
  QTest::addColumn<const layout::ControlLayout*>("entry");
  for (const layout::ControlLayout* entry : layout::kControls)
    QTest::newRow(std::string(entry->name).c_str()) << entry;
}

void DialogTest::controlLayout() {
  QFETCH(const layout::ControlLayout*, entry);
  TCSingleFlashDlg& d = *dlg_;
  auto* control = d.findChild<QWidget*>(nameOf(entry->name));
  QVERIFY(control != nullptr);
  const QWidget* parent = entry->parent.empty() ? &d : d.findChild<QWidget*>(nameOf(entry->parent));
  QVERIFY(parent != nullptr);
  QCOMPARE(control->parentWidget(), parent);
  const layout::Rect& design = entry->design;
  QCOMPARE(control->pos(), QPoint(design.left, design.top));
  if (entry->growsToText) {
    // Auto-sized labels grow to show their whole text, never shrink below their design size.
    QVERIFY(control->width() >= design.width && control->height() >= design.height);
    QVERIFY(control->width() >= control->sizeHint().width());
  } else {
    QCOMPARE(control->size(), QSize(design.width, design.height));
  }

  const QFont font = control->font();
  QCOMPARE(font.pixelSize(), entry->font->pixelHeight);
  QCOMPARE(font.bold(), entry->font->bold);
  QCOMPARE(font.families().value(0), faceOf(*entry->font));

  // The fixed text, or its start where the string table completes it.
  const QString text = QString::fromLatin1(entry->text);
  QString shown;
  if (auto* label = qobject_cast<QLabel*>(control); label && label != d.Image1)
    shown = label->text();
  else if (auto* button = qobject_cast<QPushButton*>(control))
    shown = button->text();
  else if (auto* frame = qobject_cast<QGroupBox*>(control))
    shown = frame->title();
  if (entry->stringId == 0) {
    QCOMPARE(shown, text);
  } else {
    QVERIFY(shown.startsWith(text));
    QVERIFY(shown.size() > text.size());
  }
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
  // The port list, then the buttons, in the table's tab order.
  constexpr auto stops = layout::tabStops();
  for (std::size_t i = 1; i < stops.size(); ++i) {
    auto* previous = d.findChild<QWidget*>(nameOf(stops[i - 1]->name));
    QVERIFY(previous != nullptr);
    QCOMPARE(previous->nextInFocusChain(), d.findChild<QWidget*>(nameOf(stops[i]->name)));
  }
  QCOMPARE(stops.front()->name, "portti_id");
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

  // Idle, peruuta enabled: Esc presses it, the dialog closes and the application's loop ends.
  QSignalSpy lastWindow(qApp, &QGuiApplication::lastWindowClosed);
  QTimer::singleShot(0, &d, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
  QCOMPARE(runApplicationLoop(), 0);
  QCOMPARE(lastWindow.count(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(dlg_.isNull(), 2000);  // closed and freed
  QVERIFY(CSingleFlashDlg == nullptr);
  QVERIFY(answerer_->boxes().isEmpty());
}

// The behaviour decides what Esc does, not the button's own state: once the run's WM_CANCEL_OFF has
// turned Cancel off, Esc does nothing, even when something turned the button back on behind the
// behaviour's back; and no stop is asked.
void DialogTest::escAsksTheBehaviour() {
  TCSingleFlashDlg& d = *dlg_;
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  r7k::platform::PostMessage(&d, r7k::platform::WM_CANCEL_OFF, 0, 0);
  QTRY_VERIFY_WITH_TIMEOUT(!d.peruuta->isEnabled(), 2000);
  QTest::keyClick(&d, Qt::Key_Escape);
  QVERIFY(d.isVisible());

  d.peruuta->setEnabled(true);
  QSignalSpy pressed(d.peruuta, &QPushButton::clicked);
  QTest::keyClick(&d, Qt::Key_Escape);
  QVERIFY(d.isVisible());
  QCOMPARE(pressed.count(), 0);
  QCOMPARE(d.job.cancelRequested.load(), 0);
  QVERIFY(CSingleFlashDlg == &d);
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
