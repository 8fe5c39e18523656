#include "app_win32/dialog_boxes.h"

#include <string>

#include "app_win32/single_flash_dlg.h"

// Last: <windows.h> defines MessageBox and PostMessage as macros.
#include <windows.h>

namespace r7k::app_win32 {
namespace {

// The hook that raises the next box of this thread above every other window. MessageBoxA takes
// MB_TOPMOST, but not every system honours it for a box that has an owner; the box is raised as
// it is activated, before the user sees it.
thread_local HHOOK topmostHook = nullptr;

LRESULT CALLBACK raiseBoxWhenActivated(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = topmostHook;
  if (code == HCBT_ACTIVATE) {
    char windowClass[16] = {};
    const auto box = reinterpret_cast<HWND>(wParam);
    ::GetClassNameA(box, windowClass, sizeof windowClass);
    if (std::string(windowClass) == "#32770") {
      ::SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      ::UnhookWindowsHookEx(hook);
      topmostHook = nullptr;
    }
  }
  return ::CallNextHookEx(hook, code, wParam, lParam);
}

int showBox(HWND owner, const std::string& text, const std::string& caption, UINT style) {
  if ((style & MB_TOPMOST) != 0 && topmostHook == nullptr)
    topmostHook =
        ::SetWindowsHookExA(WH_CBT, raiseBoxWhenActivated, nullptr, ::GetCurrentThreadId());
  const int answer = ::MessageBoxA(owner, text.c_str(), caption.c_str(), style);
  if (topmostHook != nullptr) {
    ::UnhookWindowsHookEx(topmostHook);
    topmostHook = nullptr;
  }
  return answer;
}

}  // namespace

// Every box is owned by the dialog, whoever asked it: a box without an owner would leave the
// dialog clickable behind it while the GUI thread sits in the box's own loop.
DialogBoxes::DialogBoxes()
    : server_(
          [this](platform::WindowHandle, const std::string& text, const std::string& caption,
                 std::uint32_t style) {
            HWND owner = owner_.load();
            if (owner != nullptr && !::IsWindow(owner)) owner = nullptr;
            return showBox(owner, text, caption, style);
          },
          [this] {
            if (HWND owner = owner_.load())
              ::PostMessageA(owner, TCSingleFlashDlg::kServeBoxesMessage, 0, 0);
          },
          &wait_) {}

}  // namespace r7k::app_win32
