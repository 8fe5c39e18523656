/*
 * Posts the message to the attached window without waiting, and drops it while no window is
 * attached.
 */
#include "app_win32/window_receiver.h"

#include <windows.h>

namespace r7k::app_win32 {

void WindowReceiver::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (HWND target = window_.load())
    ::PostMessageA(target, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

}  // namespace r7k::app_win32
