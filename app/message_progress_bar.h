#pragma once
#include <QProgressBar>

#include "platform/window_messages.h"

namespace r7k::app {

// A progress bar that a flashing run can post PBM_SETPOS to, from its worker thread. The position
// is kept inside the bar's range, as a native progress bar does.
class TMessageProgressBar : public QProgressBar, public platform::MessageReceiver {
 public:
  explicit TMessageProgressBar(QWidget* parent);

  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

  // PBM_SETPOS: moves the bar, clamped to its range.
  void setPosition(std::uintptr_t position);

 protected:
  bool event(QEvent* event) override;
};

}  // namespace r7k::app
