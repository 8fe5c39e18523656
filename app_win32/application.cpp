/*
 * Runs the program: checks the command line, then creates the box server and the flash dialog and
 * runs its message loop, showing any escaping exception in a stop box. The boxes' owner is the
 * dialog window only while the loop runs; it is cleared before the dialog object is destroyed.
 */
#include "app_win32/application.h"

#include <exception>
#include <string>

#include "app_win32/dialog_boxes.h"
#include "app_win32/single_flash_dlg.h"
#include "app_win32/version_output.h"
#include "dialog/dialog_texts.h"
#include "platform/resources.h"

// Last: <windows.h> defines MessageBox and LoadString as macros.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>
#undef LoadString

namespace r7k::app_win32 {
namespace {

void showExceptionBox(const char* message) {
  ::MessageBoxA(nullptr, message, dialog::kApplicationTitle, MB_OK | MB_ICONSTOP);
}

int runDialog() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  DialogBoxes boxes;
  TCSingleFlashDlg dialog(boxes.server());
  boxes.setOwner(dialog.window());
  dialog.show();
  dialog.runMessageLoop();
  boxes.setOwner(nullptr);
  return 0;
}

}  // namespace

int runFlashApplication(int argc, char** argv) {
  const std::string argument = argc > 1 ? argv[1] : "";
  if (argument == "--version") {
    showText("r7kflash.exe " + platform::LoadString(17) + " (" + platform::LoadString(1) + ")");
    return 0;
  }
  // Here argv[1] is anything but --version, such as "-v": the notice is shown, then exit code 2;
  // words after --version are never looked at.
  if (argc > 1) {
    showText("r7kflash.exe: unknown argument '" + argument +
             "'; the program takes none but --version");
    return 2;
  }
  try {
    return runDialog();
  } catch (const std::exception& error) {
    showExceptionBox(error.what());
  } catch (...) {
    showExceptionBox("");
  }
  // Reached only after a shown exception; the exit code is still 0.
  return 0;
}

}  // namespace r7k::app_win32
