#pragma once
#include <QEvent>
#include <cstdint>

namespace r7k::app {

// A window message carried as a Qt event. Receivers that a run posts to (the dialog and its two
// progress bars) turn each post into one of these, queued to the GUI thread: posting never blocks
// and Qt delivers the events to one receiver in the order they were posted.
class MessageEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);

  MessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
      : QEvent(kType), message(message), wParam(wParam), lParam(lParam) {}

  const std::uint32_t message;
  const std::uintptr_t wParam;
  const std::intptr_t lParam;
};

// Queues a window message for `target` on the thread that owns it; callable from any thread.
void postMessageEvent(QObject* target, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam);

}  // namespace r7k::app
