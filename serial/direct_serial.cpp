#include "serial/direct_serial.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/serial_api.h"
#include "serial/comm95.h"

namespace r7k {

namespace {

// The receive size and per-read limit the link works with; one Read never returns more.
constexpr std::int32_t kRxSize = 1024;
constexpr std::int32_t kTxSize = 512;
constexpr char kXon = 17;
constexpr char kXoff = 19;
constexpr std::int32_t kCloseDelayMs = 20;
constexpr std::uint32_t kStalledReadPauseMs = 1;

// The three speeds the link knows; any other leaves the speed as it was.
bool baudRateFor(std::int32_t bitRate, TBaudRate& rate) {
  switch (bitRate) {
    case 9600:
      rate = br__9600;
      return true;
    case 38400:
      rate = br_38400;
      return true;
    case 115200:
      rate = br115200;
      return true;
    default:
      return false;
  }
}

}  // namespace

CDirectSerial::CDirectSerial() : port(std::make_unique<TLorvikCommPort>()) {}

// The component closes an open port itself, without the discards of Close.
CDirectSerial::~CDirectSerial() = default;

bool CDirectSerial::Open(std::uint8_t portNumber, std::int32_t bitRate, std::uint8_t dataBits,
                         std::int32_t flowType) {
  if (portOpen) return false;
  port->Portin_nro = static_cast<TPortnro>(static_cast<std::int32_t>(portNumber) - 1);
  if (TBaudRate rate; baudRateFor(bitRate, rate)) port->vaihda_bitti_nop(rate);
  port->vaihda_bitti_luku(dataBits == 8 ? db_8_Eight : db_7_Seven);
  port->vaihda_pariteetti(_pbNone);
  port->vaihda_stop(sbOne);
  switch (flowType) {
    case 0:  // DTR on, RTS off, no flow control
      port->setdtrmode(dtrENABLE);
      port->setdtrline(true);
      port->setrtsmode(rtsDISABLE);
      port->vaihda_kattely(fcNone);
      break;
    case 1:  // RTS/CTS handshake
      port->setdtrmode(dtrENABLE);
      port->setdtrline(true);
      port->setrtsmode(rtsHANDSHAKE);
      port->vaihda_kattely(fcNone);
      break;
    case 2:  // XON/XOFF
      port->setdtrmode(dtrENABLE);
      port->setdtrline(true);
      port->setrtsmode(rtsDISABLE);
      port->vaihda_kattely(fcXONXOFF);
      break;
    default:
      break;
  }
  port->dcb_xonchar(kXon);
  port->dcb_xoffchar(kXoff);
  port->taustaajo = false;
  port->vaihda_rx_size(kRxSize);
  port->vaihda_rx_raja(kRxSize);
  port->vaihda_tx_size(kTxSize);
  port->vaihda_tx_raja(kTxSize);
  port->setvaliaika(kCloseDelayMs);
  port->tila(true);
  portOpen = port->isOpen;
  return portOpen;
}

bool CDirectSerial::SetBaudRate(std::int32_t bitRate) {
  if (TBaudRate rate; baudRateFor(bitRate, rate)) port->vaihda_bitti_nop(rate);
  return true;
}

bool CDirectSerial::Close() {
  if (!portOpen) return true;
  port->flushrx();
  port->flushtx();
  port->tila(false);
  portOpen = false;
  return true;
}

std::int32_t CDirectSerial::Write(const std::uint8_t* data, std::int32_t count) {
  return port->WriteDirect(reinterpret_cast<const char*>(data), count);
}

std::int32_t CDirectSerial::Read(std::uint8_t* dest, std::uint32_t largest) {
  if (!portOpen || largest == 0 || dest == nullptr) return 0;
  // A count beyond the signed range still means "as many as there are".
  const auto wanted = static_cast<std::int32_t>(
      std::min<std::uint32_t>(largest, std::numeric_limits<std::int32_t>::max()));
  port->vaihda_rx_raja(wanted);
  unsigned long count = 0;
  char* block = port->ReadDirect(&count);
  if (block != nullptr && count > 0) std::memcpy(dest, block, count);
  std::free(block);
  return block != nullptr ? static_cast<std::int32_t>(count) : 0;
}

// Between reads the link sleeps until bytes arrive or the time is up, so each byte is taken as
// soon as it is there and an empty wait costs no polling. Elapsed time comes from the monotonic
// clock, so a clock set back or forward neither ends the wait early nor stretches it.
std::int32_t CDirectSerial::ReadWithTimeout(std::uint8_t* dest, std::uint32_t wanted,
                                            std::uint32_t limitMs) {
  std::uint32_t total = static_cast<std::uint32_t>(Read(dest, wanted));
  const std::uint64_t start = platform::monotonicMs();
  std::uint64_t elapsed = 0;
  while (elapsed < limitMs && total < wanted) {
    const bool woken = platform::serialApi().WaitForInput(
        port->portHandle, static_cast<std::uint32_t>(limitMs - elapsed));
    const auto got = static_cast<std::uint32_t>(Read(dest + total, wanted - total));
    total += got;
    // A device that says bytes wait but gives none is polled in steps, never in a tight loop.
    if (woken && got == 0) platform::Sleep(kStalledReadPauseMs);
    elapsed = platform::monotonicMs() - start;
  }
  return static_cast<std::int32_t>(total);
}

void CDirectSerial::Note(const std::string& text) {
  if (portOpen) platform::serialApi().Note(port->portHandle, text);
}

}  // namespace r7k
