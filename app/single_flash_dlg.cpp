#include "app/single_flash_dlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <span>
#include <utility>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_event.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "job/flash_image.h"
#include "platform/resources.h"

namespace r7k::app {

TCSingleFlashDlg* CSingleFlashDlg = nullptr;

namespace {
constexpr int kInitSteps = 22;  // the init bar's last step: programming opened
}

TCSingleFlashDlg::TCSingleFlashDlg(TGuiMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), boxes_(boxes) {
  buildControls();
  centreOnScreen();
  portti_id->setCurrentIndex(0);
  Label1->setText(QStringLiteral("Modem name : ") +
                  QString::fromStdString(platform::LoadString(1)));
  Label2->setText(QStringLiteral("Version : ") + QString::fromStdString(platform::LoadString(17)));
  growToText(Label1, {109, 20});
  growToText(Label2, {66, 20});
  FormCreate();
}

TCSingleFlashDlg::~TCSingleFlashDlg() {
  FormDestroy();
  if (CSingleFlashDlg == this) CSingleFlashDlg = nullptr;
}

void TCSingleFlashDlg::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  postMessageEvent(this, message, wParam, lParam);
}

// Top and left are half the screen less half the window with its frame, each half rounded toward
// zero. Before the window is shown its frame is not known yet and the frame size is the client's.
void TCSingleFlashDlg::centreOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize frame = frameGeometry().size();
  move(area.x() + area.width() / 2 - frame.width() / 2,
       area.y() + area.height() / 2 - frame.height() / 2);
}

void TCSingleFlashDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (centredWithFrame_) return;
  centredWithFrame_ = true;
  if (frameGeometry().size() != size()) centreOnScreen();
}

void TCSingleFlashDlg::FormCreate() {
  worker.reset();
  imageCopy.reset();
  imageCursor = nullptr;
}

void TCSingleFlashDlg::FormDestroy() {
  releaseWorker();
  imageCursor = nullptr;
  imageCopy.reset();
}

void TCSingleFlashDlg::FormClose() {
  setAttribute(Qt::WA_DeleteOnClose);
  releaseWorker();
  if (CSingleFlashDlg == this) CSingleFlashDlg = nullptr;
}

bool TCSingleFlashDlg::FormCloseQuery() {
  job.cancelRequested = 1;
  if (!worker) return true;
  // The run looks at the flag once, early; after that the close waits for the run's own end.
  releaseWorker();
  return false;
}

void TCSingleFlashDlg::portti_idChange() {
  Flash_tiedosto->setEnabled(portti_id->currentIndex() >= 1 && !worker);
}

void TCSingleFlashDlg::Flash_tiedostoClick() {
  // The running worker reads imageCopy and job until it ends: a second start must not touch them.
  if (worker) return;

  init_bar->setPosition(0);
  prog_bar->setPosition(0);
  if (portti_id->currentIndex() == 0) {
    showPlainBox(kSelectPortText);
    return;
  }
  if (!LoadFlashFile()) return;

  // The same judgement as every front end's: the CRC-16 over everything but the trailer, then the
  // split into header line and payload, inside the bytes the CRC covers.
  ContainerSplit split;
  switch (checkImage(std::span<const std::uint8_t>(imageCopy.get(), imageSize), split)) {
    case ImageStatus::Ready:
      break;
    case ImageStatus::WrongCrc:
      showPlainBox(kWrongCrcText);
      return;
    case ImageStatus::Missing:
    case ImageStatus::NotValid:
      showPlainBox(kNotValidFileText);
      return;
  }
  imageCursor = imageCopy.get() + split.payloadOffset;
  imageLength = static_cast<std::int32_t>(split.payloadLength);

  Flash_tiedosto->setEnabled(false);
  peruuta->setEnabled(false);

  fillStandardJob(job, imageCursor, split, portti_id->currentIndex());
  job.dialogWindow = this;

  prog_bar->setRange(0, imageLength);
  init_bar->setRange(0, kInitSteps);
  job.initBarWindow = init_bar;
  job.progBarWindow = prog_bar;

  worker = std::make_unique<TFlash_event_3069>();
  worker->job = &job;
  worker->ownerWindow = this;
  worker->start(QThread::HighestPriority);
}

bool TCSingleFlashDlg::LoadFlashFile() {
  const auto resource = platform::FindResource("FLASHFILE");
  if (!resource) {
    platform::MessageBox(this, kResourceNotFoundText, kResourceErrorCaption,
                         platform::MB_OK | platform::MB_ICONINFORMATION);
    return false;
  }
  imageSize = static_cast<std::uint32_t>(resource->size());
  imageCursor = nullptr;
  imageCopy.reset();
  imageCopy = std::make_unique_for_overwrite<std::uint8_t[]>(imageSize);
  std::copy(resource->begin(), resource->end(), imageCopy.get());
  return true;
}

void TCSingleFlashDlg::peruutaClick() { close(); }

void TCSingleFlashDlg::WMFlashDone() {
  const std::string text = job.ResultText(job.resultCode);
  platform::MessageBox(this, text, kResultCaption, platform::MB_OK | platform::MB_TOPMOST);
  init_bar->setPosition(0);
  prog_bar->setPosition(0);
  releaseWorker();
  Flash_tiedosto->setEnabled(true);
  peruuta->setEnabled(true);
}

void TCSingleFlashDlg::WMCancelOff() { peruuta->setEnabled(false); }

bool TCSingleFlashDlg::event(QEvent* event) {
  if (event->type() != MessageEvent::kType) return QDialog::event(event);
  const auto& message = *static_cast<MessageEvent*>(event);
  if (message.message != platform::WM_FLASH_DONE && message.message != platform::WM_CANCEL_OFF)
    return QDialog::event(event);
  if (waitingForWorker_) {
    heldMessages_.push_back({message.message, message.wParam, message.lParam});
  } else if (message.message == platform::WM_FLASH_DONE) {
    WMFlashDone();
  } else {
    WMCancelOff();
  }
  return true;
}

void TCSingleFlashDlg::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TCSingleFlashDlg::keyPressEvent(QKeyEvent* event) {
  const bool plain =
      event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape && plain) {
    if (peruuta->isEnabled()) peruuta->click();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
      button->click();
    return;
  }
  if (handleMnemonic(*event)) return;
  QDialog::keyPressEvent(event);
}

bool TCSingleFlashDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && handleMnemonic(*static_cast<QKeyEvent*>(event)))
    return true;
  return QDialog::eventFilter(watched, event);
}

bool TCSingleFlashDlg::handleMnemonic(const QKeyEvent& event) {
  if (event.modifiers() != Qt::AltModifier) return false;
  if (event.key() == Qt::Key_A) {
    if (Flash_tiedosto->isEnabled()) {
      Flash_tiedosto->setFocus(Qt::ShortcutFocusReason);
      Flash_tiedosto->click();
    }
    return true;
  }
  if (event.key() == Qt::Key_P) {
    portti_id->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
  return false;
}

void TCSingleFlashDlg::showPlainBox(const std::string& text) {
  platform::MessageBox(this, text, kApplicationTitle, platform::MB_OK);
}

void TCSingleFlashDlg::releaseWorker() {
  // A box shown during the wait runs an event loop; a second request to release the same worker
  // from there leaves the wait to the one already under way.
  if (!worker || waitingForWorker_) return;
  waitingForWorker_ = true;
  boxes_.waitForThread(*worker);
  waitingForWorker_ = false;
  worker.reset();
  for (const HeldMessage& held : std::exchange(heldMessages_, {}))
    postMessageEvent(this, held.message, held.wParam, held.lParam);
}

}  // namespace r7k::app
