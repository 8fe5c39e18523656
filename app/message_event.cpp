/*
 * Posts a window message as a heap-allocated MessageEvent; Qt's queue takes ownership and deletes
 * it after delivery.
 */
#include "app/message_event.h"

#include <QCoreApplication>

namespace r7k::app {

void postMessageEvent(QObject* target, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam) {
  QCoreApplication::postEvent(target, new MessageEvent(message, wParam, lParam));
}

}  // namespace r7k::app
