#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace r7k::platform {

// Window messages travel to receivers that a front end registers (the Qt dialog and its bars, the
// command line's progress display, a test's recorder). A window handle is a pointer to such a
// receiver; posting hands the message over and never blocks.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  // Queues the message; must return at once and keep the order of posts.
  virtual void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};
using WindowHandle = MessageReceiver*;

inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t PBM_SETPOS = WM_USER + 2;         // 1026: progress bar position
inline constexpr std::uint32_t WM_FLASH_DONE = WM_USER + 200;    // 1224: a run is over
inline constexpr std::uint32_t WM_CANCEL_OFF = WM_USER + 201;    // 1225: the download has begun
inline constexpr std::uint32_t WM_COMM_EVENT = WM_USER + 206;    // 1230: comm event mask

// Posts a message; false when the handle is null.
bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam);

// Message box styles and answers, with the values of the Windows API.
inline constexpr std::uint32_t MB_OK = 0x0000;
inline constexpr std::uint32_t MB_YESNO = 0x0004;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 0x0030;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x0040;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x0100;
inline constexpr std::uint32_t MB_TOPMOST = 0x00040000;
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a modal box and returns the button pressed. Goes through the installed handler; without
// one it prints caption and text on stderr and answers as if the default button was pressed
// (OK, or No for a Yes/No box whose second button is the default).
int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               std::uint32_t style);

using MessageBoxHandler = std::function<int(WindowHandle owner, const std::string& text,
                                            const std::string& caption, std::uint32_t style)>;

// A copy of the handler that MessageBox calls now (empty when none is installed). MessageBox
// itself takes such a copy and then calls it.
MessageBoxHandler installedMessageBoxHandler();

// The plain console answer used when no handler is installed.
int consoleMessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                      std::uint32_t style);

// Installs the process's box handler for one scope and puts the previous one back at its end: the
// front end holds one for its whole life, a test for its own. The handler may be called from any
// thread.
class ScopedMessageBoxHandler {
 public:
  explicit ScopedMessageBoxHandler(MessageBoxHandler handler);
  ~ScopedMessageBoxHandler();
  ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
  ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;

 private:
  MessageBoxHandler previous_;
};

}  // namespace r7k::platform
