#pragma once
#include <atomic>
#include <cstdint>

#include "platform/window_messages.h"

struct HWND__;  // <windows.h>'s HWND, kept out of this header

namespace r7k::app_win32 {

// A real window as a message receiver: post() is PostMessageA to it, from any thread, so the
// messages reach the window's own procedure through the GUI thread's message loop (a progress
// bar's PBM_SETPOS, the dialog's WM_FLASH_DONE). Posts before attach() or after the window is
// gone are dropped.
class WindowReceiver : public platform::MessageReceiver {
 public:
  void attach(HWND__* window) { window_.store(window); }
  HWND__* window() const { return window_.load(); }
  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  std::atomic<HWND__*> window_{nullptr};
};

}  // namespace r7k::app_win32
