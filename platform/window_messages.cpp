/*
 * Holds the process's one message box handler behind a mutex and sends MessageBox through it, or
 * through a stderr print that gives the default button's answer when none is installed.
 * ScopedMessageBoxHandler swaps a handler in and puts the previous one back, so nested scopes must
 * end in reverse order.
 */
#include "platform/window_messages.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace r7k::platform {
namespace {

// The one installed box handler of the process (set by the front end at start-up).
std::mutex handlerMutex;
MessageBoxHandler installedHandler;

}  // namespace

MessageBoxHandler installedMessageBoxHandler() {
  std::lock_guard lock(handlerMutex);
  return installedHandler;
}

bool PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
  if (window == nullptr) return false;
  window->post(message, wParam, lParam);
  return true;
}

int consoleMessageBox(WindowHandle, const std::string& text, const std::string& caption,
                      std::uint32_t style) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  // The low four bits are the button group: 0x0104 answers IDNO and 0x0004 answers IDYES; any
  // other style answers IDOK.
  if ((style & 0x0F) == MB_YESNO) return (style & MB_DEFBUTTON2) ? IDNO : IDYES;
  return IDOK;
}

int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               std::uint32_t style) {
  // The copy is taken under the lock and called after it is released, so the handler may show a
  // box itself.
  if (const MessageBoxHandler handler = installedMessageBoxHandler())
    return handler(owner, text, caption, style);
  return consoleMessageBox(owner, text, caption, style);
}

ScopedMessageBoxHandler::ScopedMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(handlerMutex);
  previous_ = std::exchange(installedHandler, std::move(handler));
}

ScopedMessageBoxHandler::~ScopedMessageBoxHandler() {
  std::lock_guard lock(handlerMutex);
  installedHandler = std::move(previous_);
}

}  // namespace r7k::platform
