#include "app_win32/version_output.h"

#include "dialog/dialog_texts.h"

// Last: <windows.h> defines MessageBox as a macro.
#include <windows.h>

namespace r7k::app_win32 {
namespace {

bool writeAll(HANDLE output, const std::string& text) {
  DWORD written = 0;
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         ::WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

void showText(const std::string& line) {
  const std::string text = line + "\r\n";
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE &&
      ::GetFileType(output) != FILE_TYPE_UNKNOWN && writeAll(output, text))
    return;
  // Started from a command prompt: a GUI program has no standard output of its own, so it
  // borrows the prompt's console for the one line.
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console = ::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
    const bool shown = writeAll(console, text);
    if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
    ::FreeConsole();
    if (shown) return;
  }
  ::MessageBoxA(nullptr, line.c_str(), dialog::kApplicationTitle, MB_OK | MB_ICONINFORMATION);
}

}  // namespace r7k::app_win32
