// TLorvikCommPort: the event thread of background mode, the dispatch of comm events on the
// creating thread and the event mask.
#include <algorithm>
#include <string>

#include "serial/comm95.h"

namespace r7k {

namespace {

using platform::serialApi;

// The events that show a notice box, in the order they are shown.
struct NoticeEvent {
  std::uint32_t bit;
  const char* caption;
};
constexpr NoticeEvent kNoticeEvents[] = {
    {platform::EV_DSR, "DSR Eventti tuli"},   {platform::EV_BREAK, "BREAK Eventti tuli"},
    {platform::EV_ERR, "ERROR Eventti tuli"}, {platform::EV_RING, "RING Eventti tuli"},
    {platform::EV_RLSD, "RLSD Eventti tuli"}, {platform::EV_RXFLAG, "RX FLAG Eventti tuli"}};

constexpr std::uint32_t kLow16 = 0xFFFF;

}  // namespace

bool TLorvikCommPort::startEventThread() {
  try {
    eventThread = std::make_unique<TComm_event>(true);
  } catch (const std::exception&) {
    return false;  // no thread could be made
  }
  eventThread->windowHandle = windowHandle;
  eventThread->portHandle = portHandle;
  if (eventMask != 0) eventThread->Resume();
  return true;
}

// The thread may be blocked waiting for an event: with its window cleared and the terminated
// flag set, closing the device ends that wait and the thread with it.
void TLorvikCommPort::stopEventThread() {
  eventThread->windowHandle = nullptr;
  resumeEventThread();
  eventThread->Terminate();
  platform::Sleep(static_cast<std::uint32_t>(std::max(valiaika, 0)));
  closeDevice();
  eventThread.reset();  // waits until the thread has ended
}

void TLorvikCommPort::resumeEventThread() {
  if (eventThread != nullptr && eventThread->Suspended()) eventThread->Resume();
}

void TLorvikCommPort::WndProc(platform::WindowMessage& message) {
  if (message.Msg == platform::WM_COMM_EVENT) {
    // A mask posted before the port closed arrives too late: nothing to do with it.
    if (isOpen) mita_tapahtui(static_cast<int>(message.WParam));
    return;
  }
  message.Result =
      platform::DefWindowProc(windowHandle, message.Msg, message.WParam, message.LParam);
}

void TLorvikCommPort::mita_tapahtui(int mask) {
  lastEvent = static_cast<std::uint32_t>(mask) & kLow16;
  for (const NoticeEvent& e : kNoticeEvents)
    if (lastEvent & e.bit) notice("tapahtuma", e.caption);
  if (lastEvent & platform::EV_TXEMPTY) kirjoitus_odota();
  if (lastEvent & platform::EV_RXCHAR) luku_aloita();
  if (tapahtumat) tapahtumat(this);
}

void TLorvikCommPort::SetEvents(TCommEventSet events) {
  Eventit = events;
  if (!isOpen) return;
  const std::uint32_t mask = commEventMask(events);
  if (!serialApi().SetCommMask(portHandle, mask))
    notice("Events doesn't start correctly", "Port set failed");
  eventMask = mask;
}

void TLorvikCommPort::AktivoiEventti(unsigned long bits) {
  if (!isOpen || eventThread == nullptr) return;
  if ((eventMask & bits) != 0) return;
  eventMask |= static_cast<std::uint32_t>(bits);
  if (!serialApi().SetCommMask(portHandle, eventMask)) {
    notice(portText(" can't set it's parameter ! 6"), "Port set failed");
    return;
  }
  resumeEventThread();
}

// The thread is left running even when the mask becomes empty.
void TLorvikCommPort::SammutaEventti(unsigned long bits) {
  if (!isOpen || eventThread == nullptr) return;
  if ((eventMask & bits) == 0) return;
  eventMask &= ~static_cast<std::uint32_t>(bits);
  if (!serialApi().SetCommMask(portHandle, eventMask))
    notice(portText(" can't set it's parameter ! 7"), "Port set failed");
}

std::string TLorvikCommPort::virhe_kasittelija() {
  // Windows-1252: each \xE4 is an a with diaeresis. Split so no escape swallows a letter.
  return "T\xE4"
         "m\xE4  virhek\xE4"
         "sittelij\xE4 ei toimi en\xE4\xE4 WIN95:n kanssa";
}

}  // namespace r7k
