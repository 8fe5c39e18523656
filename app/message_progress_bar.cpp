/*
 * A progress bar that takes PBM_SETPOS as a queued MessageEvent from any thread and applies it on
 * the GUI thread, kept within its range.
 */
#include "app/message_progress_bar.h"

#include <algorithm>

#include "app/message_event.h"

namespace r7k::app {

TMessageProgressBar::TMessageProgressBar(QWidget* parent) : QProgressBar(parent) {
  // Starts at 0 of 0..100 until its range is set otherwise.
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

void TMessageProgressBar::post(std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  postMessageEvent(this, message, wParam, lParam);
}

void TMessageProgressBar::setPosition(std::uintptr_t position) {
  // Negative bounds are raised to 0 before the unsigned clamp. Example: range 0..100 and position
  // 250 give 100.
  const auto low = static_cast<std::uintptr_t>(std::max(minimum(), 0));
  const auto high = static_cast<std::uintptr_t>(std::max(maximum(), 0));
  setValue(static_cast<int>(std::clamp(position, low, high)));
}

bool TMessageProgressBar::event(QEvent* event) {
  if (event->type() == MessageEvent::kType) {
    const auto* message = static_cast<MessageEvent*>(event);
    if (message->message == platform::PBM_SETPOS) setPosition(message->wParam);
    // Other window messages are consumed here and never reach QProgressBar.
    return true;
  }
  return QProgressBar::event(event);
}

}  // namespace r7k::app
