#include "app_win32/sent_message_wait.h"

#include <windows.h>

#include <stdexcept>

namespace r7k::app_win32 {
namespace {

// The longest stretch without a look at the queue: the system takes a thread that has not looked
// for messages for about 5 s as hung, and offers the user to end the program.
constexpr DWORD kLookAtQueueMs = 500;

void serveSentMessages() {
  MSG message{};
  ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

SentMessageWait::SentMessageWait() : event_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  if (event_ == nullptr) throw std::runtime_error("The wait for the worker has no event.");
}

SentMessageWait::~SentMessageWait() { ::CloseHandle(event_); }

void SentMessageWait::block() {
  serveSentMessages();
  HANDLE event = event_;
  // MWMO_INPUTAVAILABLE: a sent message that came before the call wakes it too.
  ::MsgWaitForMultipleObjectsEx(1, &event, kLookAtQueueMs, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
  serveSentMessages();
}

void SentMessageWait::wake() { ::SetEvent(event_); }

}  // namespace r7k::app_win32
