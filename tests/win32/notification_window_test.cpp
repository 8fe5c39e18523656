// The background port's notification window on Windows, when the system will not make it: a
// computer-based-training hook of this thread refuses the window's creation, which makes
// CreateWindowExA fail as the system documents. The component must then have no window and
// refuse to open, not open a port whose events would all be lost.
#include <gtest/gtest.h>

#include "platform/hidden_window.h"
#include "platform/testing/recorders.h"
#include "serial/comm95.h"

// Last: <windows.h> defines many of the names above as macros.
#include <windows.h>

namespace r7k {
namespace {

LRESULT CALLBACK refuseWindows(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) return 1;  // nonzero: the window is not created
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// Window creation on this thread is refused while it lives.
class RefusedWindows {
 public:
  RefusedWindows()
      : hook_(::SetWindowsHookExA(WH_CBT, refuseWindows, nullptr, ::GetCurrentThreadId())) {}
  ~RefusedWindows() {
    if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
  }
  RefusedWindows(const RefusedWindows&) = delete;
  RefusedWindows& operator=(const RefusedWindows&) = delete;
  bool active() const { return hook_ != nullptr; }

 private:
  HHOOK hook_;
};

TEST(NotificationWindow, ARefusedWindowLeavesNoWindowAndTheOpenFails) {
  platform::BoxRecorder boxes;
  platform::ScopedMessageBoxHandler boxHandler{boxes.handler()};
  std::unique_ptr<TLorvikCommPort> port;
  {
    RefusedWindows refused;
    ASSERT_TRUE(refused.active());
    EXPECT_EQ(platform::AllocateHWnd([](platform::WindowMessage&) {}), nullptr);
    port = std::make_unique<TLorvikCommPort>();
  }
  EXPECT_EQ(port->windowHandle, nullptr);
  port->Portin_nro = static_cast<TPortnro>(39);  // COM40: reaches nothing, should it be tried
  port->setover(true);
  port->Eventit = {ceRxChar, ceTxEmpty};
  port->aukaise();
  EXPECT_FALSE(port->isOpen);
  EXPECT_EQ(port->eventThread, nullptr);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Port COM40 doesn't get requred memory !!");

  // Once windows may be made again, a new component gets its window.
  TLorvikCommPort later;
  EXPECT_NE(later.windowHandle, nullptr);
}

}  // namespace
}  // namespace r7k
