// TLorvikCommPort: the event mask and the seams of background mode's event thread and dispatch.
//
// Background mode watches the port from an event thread (TComm_event) that posts each comm event
// mask to the component's hidden window. Until that thread exists, no thread object can be made:
// opening in background mode says so ("Port line set failed") and the port stays open without
// event monitoring, and eventThread stays null, so every operation below that needs the thread
// does nothing.
#include "serial/comm95.h"

namespace r7k {

bool TLorvikCommPort::startEventThread() { return false; }

void TLorvikCommPort::stopEventThread() {}

void TLorvikCommPort::resumeEventThread() {}

void TLorvikCommPort::WndProc(platform::WindowMessage& message) { message.Result = 0; }

void TLorvikCommPort::AktivoiEventti(unsigned long bits) {
  if (!isOpen || eventThread == nullptr) return;
  if ((eventMask & bits) != 0) return;
  eventMask |= static_cast<std::uint32_t>(bits);
  if (!platform::serialApi().SetCommMask(portHandle, eventMask)) {
    notice(portText(" can't set it's parameter ! 6"), "Port set failed");
    return;
  }
  resumeEventThread();
}

void TLorvikCommPort::SammutaEventti(unsigned long bits) {
  if (!isOpen || eventThread == nullptr) return;
  if ((eventMask & bits) == 0) return;
  eventMask &= ~static_cast<std::uint32_t>(bits);
  if (!platform::serialApi().SetCommMask(portHandle, eventMask))
    notice(portText(" can't set it's parameter ! 7"), "Port set failed");
}

}  // namespace r7k
