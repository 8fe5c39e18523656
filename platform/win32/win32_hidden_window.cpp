// The hidden window on Windows: a real message-only window of the thread that made it. Posting
// is PostMessageA, so the thread's own message loop (a dialog's) dispatches the messages as well
// as dispatchPending does.
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/hidden_window.h"

// Last: <windows.h> defines DefWindowProc and PostMessage as macros.
#include <windows.h>
#undef DefWindowProc
#undef PostMessage

namespace r7k::platform {
namespace {

constexpr const char* kClassName = "R7kHiddenWindow";

LRESULT CALLBACK hiddenWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window class, registered once per process.
bool registerClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = hiddenWindowProcedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    registered = ::RegisterClassExA(&windowClass) != 0;
  });
  return registered;
}

}  // namespace

struct HiddenWindow::Queue {
  WindowProcedure procedure;
  DWORD owner = ::GetCurrentThreadId();
  HWND window = nullptr;
};

namespace {

// The system's own messages (creation, destruction) keep their default handling; the posted
// ones, from WM_USER on, go to the owner's procedure.
LRESULT CALLBACK hiddenWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* procedure = reinterpret_cast<WindowProcedure*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message < WM_USER || procedure == nullptr || !*procedure)
    return ::DefWindowProcA(window, message, wParam, lParam);
  WindowMessage m{message, wParam, lParam, 0};
  (*procedure)(m);
  return m.Result;
}

}  // namespace

// A window the system would not make leaves no object behind: every message posted to it would
// be lost without a word.
HiddenWindow::HiddenWindow(WindowProcedure procedure) : queue_(std::make_unique<Queue>()) {
  queue_->procedure = std::move(procedure);
  if (!registerClass()) throw std::runtime_error("the hidden window's class was not registered");
  queue_->window = ::CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     ::GetModuleHandleA(nullptr), nullptr);
  if (queue_->window == nullptr) throw std::runtime_error("the hidden window was not created");
  ::SetWindowLongPtrA(queue_->window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(&queue_->procedure));
}

// Messages still queued go with the window.
HiddenWindow::~HiddenWindow() {
  if (queue_->window != nullptr) ::DestroyWindow(queue_->window);
}

void HiddenWindow::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (queue_->window != nullptr)
    ::PostMessageA(queue_->window, message, static_cast<WPARAM>(wParam),
                   static_cast<LPARAM>(lParam));
}

std::size_t HiddenWindow::dispatchPending() {
  if (::GetCurrentThreadId() != queue_->owner || queue_->window == nullptr) return 0;
  std::size_t ran = 0;
  MSG message{};
  while (::PeekMessageA(&message, queue_->window, 0, 0, PM_REMOVE)) {
    ::DispatchMessageA(&message);
    ++ran;
  }
  return ran;
}

bool HiddenWindow::waitForMessage(std::chrono::milliseconds timeout) {
  if (queue_->window == nullptr) return false;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  for (;;) {
    MSG message{};
    if (::PeekMessageA(&message, queue_->window, 0, 0, PM_NOREMOVE)) return true;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE,
                                  MWMO_INPUTAVAILABLE);
  }
}

std::unique_ptr<HiddenWindow> AllocateHWnd(WindowProcedure procedure) {
  try {
    return std::make_unique<HiddenWindow>(std::move(procedure));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::intptr_t DefWindowProc(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

}  // namespace r7k::platform
