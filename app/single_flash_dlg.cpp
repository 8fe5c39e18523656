/*
 * The flash dialog window, a thin view over dialog::SingleFlashBehaviour. Window messages posted
 * from the worker arrive as MessageEvents through the Qt queue and go to the behaviour's message
 * handler. Esc and close requests go to the behaviour as well. The behaviour calls back through
 * the DialogView methods to enable controls, move the bars, repost messages and close. The
 * constructor builds the controls before calling FormCreate, and the destructor calls FormDestroy
 * while they still exist.
 */
#include "app/single_flash_dlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "app/gui_message_boxes.h"
#include "app/message_event.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"

namespace r7k::app {

TCSingleFlashDlg* CSingleFlashDlg = nullptr;

// behaviour_ is declared before the reference members, so it is built first and the references
// bind to its live fields.
TCSingleFlashDlg::TCSingleFlashDlg(TGuiMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent),
      behaviour_(*this, boxes.server()),
      imageLength(behaviour_.imageLength),
      imageCursor(behaviour_.imageCursor),
      worker(behaviour_.worker),
      job(behaviour_.job),
      imageCopy(behaviour_.imageCopy),
      imageSize(behaviour_.imageSize) {
  buildControls();
  centreOnScreen();
  portti_id->setCurrentIndex(0);
  fillFromStringTable(Label1);
  fillFromStringTable(Label2);
  // Runs last, once every control and label exists.
  behaviour_.FormCreate();
}

TCSingleFlashDlg::~TCSingleFlashDlg() {
  // While the controls still exist: a worker still running is waited for.
  behaviour_.FormDestroy();
  // Only cleared if it still points here; closeEvent may have cleared it already.
  if (CSingleFlashDlg == this) CSingleFlashDlg = nullptr;
}

void TCSingleFlashDlg::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  postMessageEvent(this, message, wParam, lParam);
}

TMessageProgressBar* TCSingleFlashDlg::bar(dialog::Bar which) const {
  // Any value other than init_bar selects prog_bar.
  return which == dialog::Bar::init_bar ? init_bar : prog_bar;
}

void TCSingleFlashDlg::enableControl(dialog::Control control, bool enabled) {
  switch (control) {
    case dialog::Control::portti_id:
      portti_id->setEnabled(enabled);
      break;
    case dialog::Control::Flash_tiedosto:
      Flash_tiedosto->setEnabled(enabled);
      break;
    case dialog::Control::peruuta:
      peruuta->setEnabled(enabled);
      break;
  }
}

void TCSingleFlashDlg::setBarRange(dialog::Bar which, int maximum) {
  bar(which)->setRange(0, maximum);
}

void TCSingleFlashDlg::setBarPosition(dialog::Bar which, int position) {
  // Negatives become 0 first. Without that, -1 would wrap to a huge unsigned value and clamp to
  // the bar's maximum.
  bar(which)->setPosition(static_cast<std::uintptr_t>(std::max(position, 0)));
}

int TCSingleFlashDlg::selectedPort() const { return portti_id->currentIndex(); }

// The dialog itself is the handle, so its boxes are parented to it and messages sent to it reach
// post.
platform::WindowHandle TCSingleFlashDlg::dialogWindow() { return this; }

platform::WindowHandle TCSingleFlashDlg::barWindow(dialog::Bar which) { return bar(which); }

// Both post and repost queue, so a reposted message is handled after those already waiting.
void TCSingleFlashDlg::repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  postMessageEvent(this, message, wParam, lParam);
}

// close() goes through closeEvent, so the behaviour is asked again before the window closes.
void TCSingleFlashDlg::requestClose() { close(); }

// Top and left are half the screen less half the window with its frame, each half rounded toward
// zero. Before the window is shown its frame is not known yet and the frame size is the client's.
void TCSingleFlashDlg::centreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize frame = frameGeometry().size();
  // Example: a 1920x1080 screen at 0,0 and a 401x301 frame give left 960-200=760 and top
  // 540-150=390.
  move(area.x() + area.width() / 2 - frame.width() / 2,
       area.y() + area.height() / 2 - frame.height() / 2);
}

void TCSingleFlashDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (centredWithFrame_) return;
  centredWithFrame_ = true;
  // Runs once, on the first show, and centres again only when the frame adds size to the client
  // area.
  if (frameGeometry().size() != size()) centreOnScreen();
}

bool TCSingleFlashDlg::event(QEvent* event) {
  if (event->type() != MessageEvent::kType) return QDialog::event(event);
  const auto& message = *static_cast<MessageEvent*>(event);
  // Messages the behaviour does not take fall through to QDialog.
  if (behaviour_.message(message.message, message.wParam, message.lParam)) return true;
  return QDialog::event(event);
}

void TCSingleFlashDlg::closeEvent(QCloseEvent* event) {
  // When the behaviour refuses, the event is ignored and the window stays open.
  if (!behaviour_.closeRequested()) {
    event->ignore();
    return;
  }
  // The dialog is freed once closed; the application ends with its last window.
  setAttribute(Qt::WA_DeleteOnClose);
  // Cleared before deletion, so the global never points at a dialog that is being freed.
  if (CSingleFlashDlg == this) CSingleFlashDlg = nullptr;
  event->accept();
}

void TCSingleFlashDlg::keyPressEvent(QKeyEvent* event) {
  // Keypad Enter carries KeypadModifier, so it still counts as plain.
  const bool plain =
      event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape && plain) {
    // peruuta is the dialog's Esc button; the behaviour presses it only while it is enabled.
    behaviour_.escapePressed();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
    // Only a focused, enabled push button is pressed; Enter in the port list does nothing.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
      button->click();
    return;
  }
  // Keys that reach the dialog itself; keys sent to child controls are caught by the event filter.
  if (handleMnemonic(*event)) return;
  QDialog::keyPressEvent(event);
}

bool TCSingleFlashDlg::eventFilter(QObject* watched, QEvent* event) {
  // Returning true consumes the key, so the child never takes it as text.
  if (event->type() == QEvent::KeyPress && handleMnemonic(*static_cast<QKeyEvent*>(event)))
    return true;
  return QDialog::eventFilter(watched, event);
}

bool TCSingleFlashDlg::handleMnemonic(const QKeyEvent& event) {
  // Only Alt alone counts: Alt+Shift+A is no mnemonic here.
  if (event.modifiers() != Qt::AltModifier) return false;
  if (event.key() == Qt::Key_A) {
    if (Flash_tiedosto->isEnabled()) {
      Flash_tiedosto->setFocus(Qt::ShortcutFocusReason);
      Flash_tiedosto->click();
    }
    // Alt+A is consumed even while Flash_tiedosto is disabled, so no child takes it as text.
    return true;
  }
  if (event.key() == Qt::Key_P) {
    portti_id->setFocus(Qt::ShortcutFocusReason);
    // Alt+P is consumed whatever the port list's state.
    return true;
  }
  return false;
}

}  // namespace r7k::app
