#include "dialog/single_flash_behaviour.h"

#include <algorithm>
#include <span>

#include "dialog/dialog_texts.h"
#include "job/flash_image.h"
#include "platform/resources.h"

namespace r7k::dialog {
namespace {

constexpr int kInitSteps = 22;  // the init bar's last step: programming opened

constexpr std::size_t indexOf(Control control) { return static_cast<std::size_t>(control); }

bool isDialogMessage(std::uint32_t message) {
  return message == platform::WM_FLASH_DONE || message == platform::WM_CANCEL_OFF;
}

}  // namespace

SingleFlashBehaviour::SingleFlashBehaviour(DialogView& view, BoxServer& boxes)
    : view_(view), boxes_(boxes) {}

SingleFlashBehaviour::~SingleFlashBehaviour() { FormDestroy(); }

void SingleFlashBehaviour::FormCreate() {
  worker.reset();
  imageCopy.reset();
  imageCursor = nullptr;
  setEnabled(Control::portti_id, true);
  setEnabled(Control::Flash_tiedosto, false);
  setEnabled(Control::peruuta, true);
}

DialogState SingleFlashBehaviour::state() const {
  if (closed_) return DialogState::Closed;
  if (stopping_) return DialogState::Stopping;
  return worker ? DialogState::Running : DialogState::Idle;
}

bool SingleFlashBehaviour::enabled(Control control) const { return enabled_[indexOf(control)]; }

void SingleFlashBehaviour::setEnabled(Control control, bool enabled) {
  enabled_[indexOf(control)] = enabled;
  view_.enableControl(control, enabled);
}

void SingleFlashBehaviour::portti_idChange() {
  setEnabled(Control::Flash_tiedosto, view_.selectedPort() >= 1 && !worker);
}

void SingleFlashBehaviour::Flash_tiedostoClick() {
  // The running worker reads imageCopy and job until it ends: a second start must not touch them.
  if (worker) return;

  view_.setBarPosition(Bar::init_bar, 0);
  view_.setBarPosition(Bar::prog_bar, 0);
  const int port = view_.selectedPort();
  if (port == 0) {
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

  setEnabled(Control::Flash_tiedosto, false);
  setEnabled(Control::peruuta, false);

  fillStandardJob(job, imageCursor, split, port);
  job.dialogWindow = view_.dialogWindow();

  view_.setBarRange(Bar::prog_bar, imageLength);
  view_.setBarRange(Bar::init_bar, kInitSteps);
  job.initBarWindow = view_.barWindow(Bar::init_bar);
  job.progBarWindow = view_.barWindow(Bar::prog_bar);

  try {
    worker = std::make_unique<TFlash_event_3069>();
  } catch (...) {
    // No thread, no run: the buttons come back rather than stay off with nothing to end it.
    setEnabled(Control::Flash_tiedosto, true);
    setEnabled(Control::peruuta, true);
    throw;
  }
  worker->job = &job;
  worker->ownerWindow = view_.dialogWindow();
  worker->SetPriorityHighest();
  worker->Resume();
}

bool SingleFlashBehaviour::LoadFlashFile() {
  const auto resource = platform::FindResource("FLASHFILE");
  if (!resource) {
    boxes_.ask(view_.dialogWindow(), kResourceNotFoundText, kResourceErrorCaption,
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

void SingleFlashBehaviour::peruutaClick() { view_.requestClose(); }

void SingleFlashBehaviour::escapePressed() {
  if (enabled(Control::peruuta)) peruutaClick();
}

bool SingleFlashBehaviour::closeRequested() {
  if (!FormCloseQuery()) return false;
  FormClose();
  return true;
}

bool SingleFlashBehaviour::FormCloseQuery() {
  job.cancelRequested = 1;
  if (!worker) return true;
  // A close that reaches the dialog from the event loop of a box that the worker waits for (the
  // system's "Close window", Task Manager) must not wait: the worker waits for that box, whose
  // loop is further down this very stack. The run is asked to stop and the close is refused for
  // now; the same holds for a close that comes while the GUI thread already waits.
  if (waiting_ || boxes_.showingAskedBox()) return false;
  // The run looks at the flag once, early; after that the close waits for the run's own end.
  stopping_ = true;
  releaseWorker(true);
  stopping_ = false;
  return false;
}

void SingleFlashBehaviour::FormClose() {
  releaseWorker(true);
  closed_ = true;
}

void SingleFlashBehaviour::FormDestroy() {
  // The window is going: messages held during this wait have nowhere to go.
  stopping_ = true;
  releaseWorker(false);
  stopping_ = false;
  imageCursor = nullptr;
  imageCopy.reset();
}

void SingleFlashBehaviour::WMFlashDone() {
  const std::string text = job.ResultText(job.resultCode);
  boxes_.ask(view_.dialogWindow(), text, kResultCaption, platform::MB_OK | platform::MB_TOPMOST);
  view_.setBarPosition(Bar::init_bar, 0);
  view_.setBarPosition(Bar::prog_bar, 0);
  releaseWorker(true);
  setEnabled(Control::Flash_tiedosto, true);
  setEnabled(Control::peruuta, true);
}

void SingleFlashBehaviour::WMCancelOff() { setEnabled(Control::peruuta, false); }

void SingleFlashBehaviour::showPlainBox(const char* text) {
  boxes_.ask(view_.dialogWindow(), text, kApplicationTitle, platform::MB_OK);
}

bool SingleFlashBehaviour::message(std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
  if (!isDialogMessage(message)) return false;
  if (closed_) return true;  // the window is going away
  if (lParam == kHeldMessageMark) {
    // A held message back from the queue: everything queued before it has arrived by now.
    if (putBackOutstanding_ > 0) --putBackOutstanding_;
  } else if (waiting_ || putBackOutstanding_ > 0 || handlingHeld_ || !held_.empty()) {
    held_.push_back({message, wParam, lParam});
  } else {
    dispatch({message, wParam, lParam});
    return true;
  }
  handleHeld();
  return true;
}

void SingleFlashBehaviour::dispatch(const Message& message) {
  if (message.message == platform::WM_FLASH_DONE)
    WMFlashDone();
  else
    WMCancelOff();
}

void SingleFlashBehaviour::handleHeld() {
  if (handlingHeld_) return;  // the handling further out takes what came meanwhile
  handlingHeld_ = true;
  while (!held_.empty() && !waiting_ && putBackOutstanding_ == 0) {
    const Message next = held_.front();
    held_.pop_front();
    dispatch(next);
  }
  handlingHeld_ = false;
}

void SingleFlashBehaviour::releaseWorker(bool putBack) {
  // A box shown during the wait runs an event loop; a second request to release the same worker
  // from there leaves the wait to the one already under way.
  if (!worker || waiting_) return;
  waiting_ = true;
  boxes_.waitForThread(*worker);
  waiting_ = false;
  worker.reset();
  if (!putBack) {
    held_.clear();
    return;
  }
  // The held messages go back on the queue, behind whatever is queued already; they are handled
  // once the last of them is back, first the held ones and then those that came meanwhile.
  for (const Message& held : held_) {
    view_.repost(held.message, held.wParam, kHeldMessageMark);
    ++putBackOutstanding_;
  }
}

}  // namespace r7k::dialog
