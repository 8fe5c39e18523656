// TLorvikCommPort: construction, opening, closing and the setters.
#include "serial/comm95.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace r7k {

namespace {

using platform::serialApi;

// bitRateOf indexes this table directly by the TBaudRate value, so the enum's order must match
// these 15 entries.
constexpr std::uint32_t kBitRates[] = {300,   600,    1200,   2400,   4800,   9600,   19200, 38400,
                                       57600, 115200, 128000, 230400, 256000, 460800, 921600};

// The comm event bit of each member, in the order opening tests them.
struct EventBit {
  TCommEvents member;
  std::uint32_t bit;
};
// commEventMask walks this table and ORs in the bit of each member that is in the set.
constexpr EventBit kEventBits[] = {
    {ceBreak, platform::EV_BREAK}, {ceCts, platform::EV_CTS},       {ceDsr, platform::EV_DSR},
    {ceErr, platform::EV_ERR},     {ceRing, platform::EV_RING},     {ceRlsds, platform::EV_RLSD},
    {ceRxChar, platform::EV_RXCHAR}, {ceRxFlag, platform::EV_RXFLAG},
    {ceTxEmpty, platform::EV_TXEMPTY}};

// Used as ReadIntervalTimeout in portin_ajat.
constexpr std::uint32_t kMaxDword = 0xFFFFFFFF;
// Written into dcb on opening as XonLim and XoffLim.
constexpr std::uint16_t kXonLim = 20;
constexpr std::uint16_t kXoffLim = 5;

// These are the titles of the message boxes that notice shows.
const char kErrorOpening[] = "Error opening port";
const char kPortFailed[] = "Port failed";
const char kPortSetFailed[] = "Port set failed";

// Resizes a buffer block to size + 1 bytes, keeping its contents; null when memory ran out.
char* resizeBlock(char* block, std::int32_t size) {
  // The block is one byte more than size, and at least one byte, so a zero or negative size still
  // gets a block. A size of 4096 gives 4097 bytes.
  const std::size_t bytes = static_cast<std::size_t>(std::max(size, 0)) + 1;
  char* resized = static_cast<char*>(std::realloc(block, bytes));
  // A failed realloc leaves the old block allocated, so it is freed here. The caller gets null,
  // and aukaise then refuses to open.
  if (resized == nullptr) std::free(block);
  return resized;
}

}  // namespace

std::uint32_t commEventMask(TCommEventSet events) {
  std::uint32_t mask = 0;
  for (const EventBit& e : kEventBits)
    if (events.contains(e.member)) mask |= e.bit;
  return mask;
}

std::uint32_t bitRateOf(TBaudRate rate) {
  // Out-of-range values give 0, which setbaudrate takes to mean that the rate stays as it is.
  if (rate < br___300 || rate > br921600) return 0;
  return kBitRates[rate];
}

TLorvikCommPort::TLorvikCommPort() {
  // The +1 matches resizeBlock. A null block is not fatal here; aukaise checks it and reports it.
  rxBuffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(RX_puskurin_koko) + 1));
  txBuffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(TX_puskurin_koko) + 1));
  // Messages to the hidden window reach WndProc. hiddenWindow_ owns the window, and windowHandle
  // is its raw handle.
  hiddenWindow_ = platform::AllocateHWnd([this](platform::WindowMessage& m) { WndProc(m); });
  windowHandle = hiddenWindow_.get();
}

TLorvikCommPort::~TLorvikCommPort() {
  // The port is closed, which stops the event thread and the device, before the window and the
  // buffers are freed.
  sulje();
  windowHandle = nullptr;
  hiddenWindow_.reset();
  std::free(rxBuffer);
  std::free(txBuffer);
}

void TLorvikCommPort::notice(const std::string& text, const std::string& title) {
  platform::MessageBox(nullptr, text, title, platform::MB_ICONINFORMATION);
}

std::string TLorvikCommPort::portText(const std::string& suffix) const {
  // Portin_nro counts from 0: a Portin_nro of 2 gives "Port COM3" followed by the suffix.
  return "Port COM" + std::to_string(static_cast<std::int64_t>(Portin_nro) + 1) + suffix;
}

std::string TLorvikCommPort::devicePath() const {
  // The "\\.\" prefix reaches every port number, also those above COM9.
  return "\\\\.\\COM" + std::to_string(static_cast<std::int64_t>(Portin_nro) + 1);
}

void TLorvikCommPort::closeDevice() {
  // The handle is marked invalid so that sulje and the catch block do not close it twice.
  serialApi().CloseHandle(portHandle);
  portHandle = platform::INVALID_HANDLE_VALUE;
}

void TLorvikCommPort::releaseEvents() {
  for (platform::Overlapped* o : {&readOverlapped, &writeOverlapped}) {
    // Both records are zeroed even when their event is missing, so a repeated call finds
    // NULL_HANDLE and closes nothing.
    if (o->hEvent != platform::NULL_HANDLE) serialApi().CloseHandle(o->hEvent);
    *o = platform::Overlapped{};
  }
}

void TLorvikCommPort::aukaise() {
  // Opening a port that is already open does nothing.
  if (isOpen) return;
  // The constructor and the buffer resizing can leave these null.
  if (rxBuffer == nullptr || txBuffer == nullptr || windowHandle == nullptr) {
    notice(portText(" doesn't get requred memory !!"), kErrorOpening);
    return;
  }
  const std::string path = devicePath();
  platform::SerialApi& api = serialApi();
  try {
    // taustaajo chooses overlapped I/O, so background mode opens the device for overlapped
    // transfers.
    portHandle = api.CreateFile(path, taustaajo);
    if (portHandle == platform::INVALID_HANDLE_VALUE) {
      notice(portText(" doesn't exist or is already in use"), kErrorOpening);
      return;
    }
    // Every failure from here on closes the device before returning, so a failed open leaves
    // portHandle invalid and isOpen false.
    if (!api.SetupComm(portHandle, static_cast<std::uint32_t>(RX_puskurin_koko),
                       static_cast<std::uint32_t>(TX_puskurin_koko))) {
      notice(portText(" can't allocate buffers !"), kErrorOpening);
      closeDevice();
      return;
    }
    // dcb starts from the device's current state, so the fields not set below keep the device's
    // values.
    if (!api.GetCommState(portHandle, dcb)) {
      notice(portText(" can't get it's parameter !"), kErrorOpening);
      closeDevice();
      return;
    }
    portin_ajat();

    dcb.fBinary = 1;
    setbaudrate();
    // Databits is kept offset by 4 from the byte size; vaihda_bitti_luku uses the same conversion.
    dcb.ByteSize = static_cast<std::uint8_t>(Databits + 4);
    dcb.fParity = 1;  // whatever the parity, as the port has always been opened
    dcb.Parity = static_cast<std::uint8_t>(pariteetti);
    dcb.StopBits = static_cast<std::uint8_t>(Stopbits);
    setflowcontrol();
    dcb.XonChar = xon_char;
    dcb.XoffChar = xoff_char;
    dcb.fNull = 0;
    dcb.fErrorChar = 0;
    dcb.fAbortOnError = 0;
    dcb.XonLim = kXonLim;
    dcb.XoffLim = kXoffLim;
    // A single SetCommState applies all the fields above together; if it fails, the port stays
    // closed.
    if (!api.SetCommState(portHandle, dcb)) {
      notice(portText(" can't set selected parameters !"), kErrorOpening);
      closeDevice();
      return;
    }

    // Both modes get their completion events, so the records are ready for either kind of I/O.
    readOverlapped = platform::Overlapped{};
    readOverlapped.hEvent = api.CreateEvent();
    writeOverlapped = platform::Overlapped{};
    writeOverlapped.hEvent = api.CreateEvent();
    if (readOverlapped.hEvent == platform::NULL_HANDLE ||
        writeOverlapped.hEvent == platform::NULL_HANDLE) {
      notice(portText(" doesn't get requred memory !!"), kErrorOpening);
      releaseEvents();
      closeDevice();
      return;
    }

    // Only background mode watches events and runs the event thread. A failure here is reported
    // but does not stop the open.
    if (taustaajo) {
      eventMask = commEventMask(Eventit);
      if (!api.SetCommMask(portHandle, eventMask))
        notice(portText(" can't start givin event monitoring !"), kErrorOpening);
      if (!startEventThread()) notice("Port line set failed", kPortFailed);
    }

    // txIdle is set to show that no write is under way on the fresh port.
    txIdle = true;
    isOpen = true;
  } catch (...) {
    // Any exception from the platform calls ends here. The events are released and the device is
    // closed, so no half-open port is left.
    notice(portText(" doesn't open correctly !"), kPortFailed);
    releaseEvents();
    if (portHandle != platform::INVALID_HANDLE_VALUE) closeDevice();
    isOpen = false;
  }
}

void TLorvikCommPort::sulje() {
  if (!isOpen) return;
  // Cleared first, so a repeated call returns at once.
  isOpen = false;
  // Whatever taustaajo says now: a thread left running would outlive the port.
  if (eventThread != nullptr) stopEventThread();
  // The thread is stopped before the handle and the events it may wait on are closed.
  if (portHandle != platform::INVALID_HANDLE_VALUE) closeDevice();
  releaseEvents();
}

void TLorvikCommPort::tila(bool open) {
  if (open)
    aukaise();
  else
    sulje();
}

void TLorvikCommPort::setover(bool background) { taustaajo = background; }

void TLorvikCommPort::setbaudrate() {
  // A rate out of range leaves dcb.BaudRate as it was.
  if (const std::uint32_t rate = bitRateOf(Baudrate); rate != 0) dcb.BaudRate = rate;
}

// Each mode maps to its fDtrControl value; a value not listed leaves the field unchanged.
void TLorvikCommPort::applyDtrMode(platform::Dcb& record, TDtr mode) {
  switch (mode) {
    case dtrDISABLE: record.fDtrControl = 0; break;
    case dtrENABLE: record.fDtrControl = 1; break;
    case dtrHANDSHAKE: record.fDtrControl = 2; break;
  }
}

// Only handshake mode turns on CTS output flow and the CTS event; the other modes turn the event
// off. Toggle leaves fOutxCtsFlow as it was.
void TLorvikCommPort::applyRtsMode(platform::Dcb& record, TRts mode) {
  switch (mode) {
    case rtsDISABLE:
      record.fRtsControl = 0;
      record.fOutxCtsFlow = 0;
      SammutaEventti(platform::EV_CTS);
      break;
    case rtsENABLE:
      record.fRtsControl = 1;
      record.fOutxCtsFlow = 0;
      SammutaEventti(platform::EV_CTS);
      break;
    case rtsHANDSHAKE:
      record.fRtsControl = 2;
      record.fOutxCtsFlow = 1;
      AktivoiEventti(platform::EV_CTS);
      break;
    case rtsTOGGLE:
      record.fRtsControl = 3;
      SammutaEventti(platform::EV_CTS);
      break;
  }
}

void TLorvikCommPort::applyFlowControl(platform::Dcb& record, TFlowControl flow) {
  // XON/XOFF is turned on in both directions or in neither.
  const std::uint8_t on = flow == fcXONXOFF ? 1 : 0;
  record.fOutX = on;
  record.fInX = on;
}

void TLorvikCommPort::setflowcontrol() {
  applyDtrMode(dcb, DTRmode);
  applyRtsMode(dcb, RTSmode);
  applyFlowControl(dcb, Kattely);
  // DSR flow and DSR sensitivity are turned off whatever the modes are.
  dcb.fOutxDsrFlow = 0;
  dcb.fDsrSensitivity = 0;
}

void TLorvikCommPort::portin_ajat() {
  platform::SerialApi& api = serialApi();
  // The current timeouts are read first, so the fields not set below keep the device's values.
  api.GetCommTimeouts(portHandle, timeouts);
  // A read returns at once with what has arrived; a write has no time limit.
  timeouts.ReadIntervalTimeout = kMaxDword;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  api.SetCommTimeouts(portHandle, timeouts);
}

// k names the setter in the message: vaihda_stop passes 8. The setters keep the new value in their
// member even when the device rejects it.
bool TLorvikCommPort::applyDcb(int k) {
  if (serialApi().SetCommState(portHandle, dcb)) return true;
  notice(portText(" can't set it's parameter ! " + std::to_string(k)), kPortSetFailed);
  return false;
}

void TLorvikCommPort::dcb_xonchar(char value) {
  xon_char = value;
  // On a closed port the value is only remembered; aukaise writes it into dcb when the port opens.
  if (!isOpen) return;
  dcb.XonChar = value;
  applyDcb(1);
}

void TLorvikCommPort::dcb_xoffchar(char value) {
  xoff_char = value;
  if (!isOpen) return;
  dcb.XoffChar = value;
  applyDcb(2);
}

void TLorvikCommPort::vaihda_bitti_nop(TBaudRate value) {
  Baudrate = value;
  if (!isOpen) return;
  setbaudrate();
  applyDcb(3);
  // The timeouts are applied again after the rate change.
  portin_ajat();
}

void TLorvikCommPort::vaihda_bitti_luku(TDataBits value) {
  Databits = value;
  if (!isOpen) return;
  dcb.ByteSize = static_cast<std::uint8_t>(value + 4);
  applyDcb(4);
}

void TLorvikCommPort::vaihda_pariteetti(TParityBits value) {
  pariteetti = value;
  if (!isOpen) return;
  dcb.Parity = static_cast<std::uint8_t>(value);
  // The error event changes only once the device has accepted the new parity.
  if (!applyDcb(5)) return;
  // Parity errors are worth watching only while parity is on.
  if (value != _pbNone)
    AktivoiEventti(platform::EV_ERR);
  else
    SammutaEventti(platform::EV_ERR);
}

void TLorvikCommPort::vaihda_stop(TStopBits value) {
  Stopbits = value;
  if (!isOpen) return;
  dcb.StopBits = static_cast<std::uint8_t>(value);
  applyDcb(8);
}

void TLorvikCommPort::vaihda_kattely(TFlowControl value) {
  Kattely = value;
  if (!isOpen) return;
  setflowcontrol();
  applyDcb(9);
}

// The mode setters work on the device's current record, not on dcb, and report nothing.
void TLorvikCommPort::setdtrmode(TDtr value) {
  DTRmode = value;
  if (!isOpen) return;
  // scratch is filled from the device, so dcb itself keeps its earlier DTR setting.
  platform::Dcb scratch;
  serialApi().GetCommState(portHandle, scratch);
  applyDtrMode(scratch, value);
  serialApi().SetCommState(portHandle, scratch);
}

void TLorvikCommPort::setrtsmode(TRts value) {
  RTSmode = value;
  if (!isOpen) return;
  platform::Dcb scratch;
  serialApi().GetCommState(portHandle, scratch);
  applyRtsMode(scratch, value);
  serialApi().SetCommState(portHandle, scratch);
}

void TLorvikCommPort::setdtrline(bool on) {
  DTRline = on;
  // The line is changed only on an open port; while closed, the value is only remembered.
  if (isOpen) serialApi().EscapeCommFunction(portHandle, on ? platform::SETDTR : platform::CLRDTR);
}

void TLorvikCommPort::setrtsline(bool on) {
  RTSline = on;
  if (isOpen) serialApi().EscapeCommFunction(portHandle, on ? platform::SETRTS : platform::CLRRTS);
}

void TLorvikCommPort::vaihda_rx_size(std::int32_t size) {
  RX_puskurin_koko = size;
  // rxBuffer becomes null when memory runs out, and aukaise then reports that.
  rxBuffer = resizeBlock(rxBuffer, size);
  // The notify limit is kept within the new size: a size of 512 with RX_notify at 1024 lowers it
  // to 512.
  if (RX_notify > size) RX_notify = size;
  rxCount = std::clamp(rxCount, 0, std::max(size, 0));  // what is held must fit the new block
  // On an open port the device queues are set again, with both sizes together.
  if (isOpen && !serialApi().SetupComm(portHandle, static_cast<std::uint32_t>(RX_puskurin_koko),
                                       static_cast<std::uint32_t>(TX_puskurin_koko)))
    notice("Can't change RX buffersize", kPortSetFailed);
}

void TLorvikCommPort::vaihda_tx_size(std::int32_t size) {
  TX_puskurin_koko = size;
  // As with RX, txBuffer may become null here.
  txBuffer = resizeBlock(txBuffer, size);
  txCount = std::clamp(txCount, 0, std::max(size, 0));  if (isOpen && !serialApi().SetupComm(portHandle, static_cast<std::uint32_t>(RX_puskurin_koko),
                                       static_cast<std::uint32_t>(TX_puskurin_koko)))
    notice("Can't change TX buffersize", kPortSetFailed);
}

void TLorvikCommPort::vaihda_rx_raja(std::int32_t count) {
  // The limit is capped at the buffer size: a count of 2000 with a 1024-byte buffer gives 1024.
  RX_notify = std::min(count, RX_puskurin_koko);
}

void TLorvikCommPort::vaihda_tx_raja(std::int32_t count) {
  TX_notify = std::min(count, TX_puskurin_koko);
}

// The value is only stored; nothing in this file applies it.
void TLorvikCommPort::setvaliaika(std::int32_t milliseconds) { valiaika = milliseconds; }

}  // namespace r7k
