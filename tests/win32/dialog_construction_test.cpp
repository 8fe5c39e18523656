// The native dialog's construction when one of its controls cannot be made: the system refuses
// the port list's window (a CBT hook's answer for HCBT_CREATEWND, as when the desktop's resources
// run out). The constructor throws, and no window of the dialog or of the application is left to
// carry messages to the view that never came to exist. Needs a display (run under Xvfb).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app_win32/control_ids.h"
#include "app_win32/dialog_boxes.h"
#include "app_win32/single_flash_dlg.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

namespace r7k::app_win32 {
namespace {

HHOOK refusal = nullptr;

LRESULT CALLBACK refuseThePortList(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam)->lpcs;
    const bool named = (reinterpret_cast<UINT_PTR>(create->lpszClass) >> 16) != 0;
    if (named && ::lstrcmpiA(create->lpszClass, "COMBOBOX") == 0) return 1;  // refused
  }
  return ::CallNextHookEx(refusal, code, wParam, lParam);
}

TEST(DialogConstruction, ControlThatCannotBeMadeLeavesNoWindowBehind) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  DialogBoxes boxes;
  refusal = ::SetWindowsHookExA(WH_CBT, refuseThePortList, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(refusal, nullptr);
  std::string error;
  try {
    TCSingleFlashDlg dialog(boxes.server());
  } catch (const std::runtime_error& thrown) {
    error = thrown.what();
  }
  ::UnhookWindowsHookEx(refusal);
  EXPECT_EQ(error, "A control of the dialog could not be created.");
  EXPECT_EQ(::FindWindowA(kDialogClassName, nullptr), nullptr);
  EXPECT_EQ(::FindWindowA(kApplicationClassName, nullptr), nullptr);

  // Messages still queued for the windows that were made go nowhere.
  MSG message{};
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
}

}  // namespace
}  // namespace r7k::app_win32
