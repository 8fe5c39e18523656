// The serial seam on Windows: every member forwards to the Win32 call of the same name. Handles
// are the system's own. The seam's records are copied into the real ones: each background
// operation gets an OVERLAPPED of its own, kept until the operation is over (the system writes
// into it until then, also after a cancellation), never reused while it may be pending, and
// never freed before: closing waits a while for the cancelled ones to end and keeps those that
// have not ended alive. A port opened for
// background I/O waits for comm events through an OVERLAPPED of the port's own, so that closing
// the port from another thread ends that wait.
//
// <windows.h> defines the seam's names (CreateFile, INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER,
// ...) as macros, so the seam's header comes first and the names the two share are settled here.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/port_use.h"
#include "platform/serial_api.h"

namespace r7k::platform {
const std::uint32_t ERROR_INVALID_PARAMETER = 87;
const std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
}  // namespace r7k::platform

#include <windows.h>
#undef CreateFile
#undef CreateEvent
#undef FormatMessage

namespace r7k::platform {
namespace {

const Handle kInvalidHandle = reinterpret_cast<Handle>(INVALID_HANDLE_VALUE);

// Closing lets the output queue drain for the time its bytes need at the line's speed and this
// much more before it discards what flow control still holds back.
constexpr ULONGLONG kDrainMarginMs = 500;
// How long closing waits for cancelled operations to end before it hands their records over.
constexpr ULONGLONG kCancelSettleMs = 1000;

HANDLE native(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle seamHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

bool fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

// One background operation's OVERLAPPED, and the event mask that a comm event wait fills in: the
// system writes both when the operation ends, also after a cancellation, however late.
struct Operation {
  OVERLAPPED record{};
  DWORD mask = 0;
  bool over() const { return HasOverlappedIoCompleted(&record); }
};

// Cancelled operations that had not ended when their port closed. A cancellation is a request:
// the system (or its driver) ends the operation when it gets to it and then writes into the
// record, so the records are kept here until then instead of being freed under it.
class LateOperations {
 public:
  void keep(std::unique_ptr<Operation> operation) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [](const std::unique_ptr<Operation>& o) { return o->over(); });
    kept_.push_back(std::move(operation));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Operation>> kept_;
};

// Waits a while for a cancelled operation to end; what has not ended by then is kept alive.
void settle(std::unique_ptr<Operation> operation, LateOperations& late) {
  const ULONGLONG start = ::GetTickCount64();
  while (!operation->over() && ::GetTickCount64() - start < kCancelSettleMs) ::Sleep(1);
  if (!operation->over()) late.keep(std::move(operation));
}

// Lets the bytes still in the driver's output queue leave before the port closes: a purge of the
// output would cut off the tail of the last write. The wait is bounded by the time the queue
// needs at the line's speed, since flow control may hold the output back for good.
void drainOutput(HANDLE device) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const ULONGLONG bitsPerSecond =
      ::GetCommState(device, &dcb) && dcb.BaudRate > 0 ? dcb.BaudRate : 300;
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(device, &errors, &status)) return;
  const ULONGLONG limit = status.cbOutQue * 10ULL * 1000 / bitsPerSecond + kDrainMarginMs;
  const ULONGLONG start = ::GetTickCount64();
  while (status.cbOutQue > 0 && ::GetTickCount64() - start < limit) {
    ::Sleep(1);
    if (!::ClearCommError(device, &errors, &status)) return;
  }
}

// Why an open failed, for the front ends to tell: the port's own name with the system's reason.
PortTrouble openFailure(const std::string& path, DWORD error, const std::string& systemText) {
  const std::string prefix = "\\\\.\\";
  const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {PortTroubleKind::Missing, name, {}, {}, {}};
    case ERROR_ACCESS_DENIED:  // a COM port opens for one handle at a time
    case ERROR_SHARING_VIOLATION:
      return {PortTroubleKind::InUse, name, {}, {}, {}};
    default:
      return {PortTroubleKind::Other, name, {}, {}, systemText};
  }
}

// One open device. Calls under way hold it, so the device closes when the last of them is over.
struct Port {
  Port(HANDLE device, bool overlapped, LateOperations& late)
      : device(device),
        overlapped(overlapped),
        late(late),
        closeEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        waitEvent(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Port() {
    // Operations still under way end first, and their records are kept until the system is done
    // with them. Written bytes then leave the driver; only output that flow control held back
    // past the drain's time is discarded, since it would keep the close waiting.
    ::CancelIoEx(device, nullptr);
    settle(std::move(wait), late);
    for (auto& [record, operations] : records)
      for (auto& operation : operations) settle(std::move(operation), late);
    drainOutput(device);
    DWORD errors = 0;
    COMSTAT status{};
    const bool outputLeft = ::ClearCommError(device, &errors, &status) && status.cbOutQue > 0;
    ::PurgeComm(device,
                PURGE_RXABORT | PURGE_RXCLEAR | (outputLeft ? PURGE_TXABORT | PURGE_TXCLEAR : 0));
    ::CloseHandle(device);
    if (closeEvent != nullptr) ::CloseHandle(closeEvent);
    if (waitEvent != nullptr) ::CloseHandle(waitEvent);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool ready() const { return closeEvent != nullptr && waitEvent != nullptr; }

  // A fresh OVERLAPPED for a new operation on a seam record. The record's earlier ones stay
  // alive while the system may still write into them (an operation still pending when the seam
  // record is used again); those that are over are freed here.
  OVERLAPPED* startOperation(const Overlapped& record) {
    std::lock_guard lock(mutex);
    auto& operations = records[&record];
    std::erase_if(operations, [](const std::unique_ptr<Operation>& o) { return o->over(); });
    operations.push_back(std::make_unique<Operation>());
    return &operations.back()->record;
  }
  // The OVERLAPPED of the record's latest operation.
  OVERLAPPED* knownRecord(const Overlapped& record) {
    std::lock_guard lock(mutex);
    auto it = records.find(&record);
    return it != records.end() && !it->second.empty() ? &it->second.back()->record : nullptr;
  }

  const HANDLE device;
  const bool overlapped;
  LateOperations& late;     // where cancelled operations that outlast the port go
  const HANDLE closeEvent;  // set when the seam's CloseHandle takes the port away
  const HANDLE waitEvent;   // the comm event wait's own
  std::unique_ptr<Operation> wait = std::make_unique<Operation>();  // the comm event wait's
  std::atomic<DWORD> unreportedErrors{0};  // line errors that WaitForInput's look cleared
  std::mutex mutex;
  // Per seam record, its operations' OVERLAPPEDs, the latest last.
  std::map<const Overlapped*, std::vector<std::unique_ptr<Operation>>> records;
};

void toNative(const Dcb& d, DCB& n) {
  n.DCBlength = sizeof n;
  n.BaudRate = d.BaudRate;
  n.fBinary = d.fBinary;
  n.fParity = d.fParity;
  n.fOutxCtsFlow = d.fOutxCtsFlow;
  n.fOutxDsrFlow = d.fOutxDsrFlow;
  n.fDtrControl = d.fDtrControl;
  n.fDsrSensitivity = d.fDsrSensitivity;
  n.fTXContinueOnXoff = d.fTXContinueOnXoff;
  n.fOutX = d.fOutX;
  n.fInX = d.fInX;
  n.fErrorChar = d.fErrorChar;
  n.fNull = d.fNull;
  n.fRtsControl = d.fRtsControl;
  n.fAbortOnError = d.fAbortOnError;
  n.XonLim = d.XonLim;
  n.XoffLim = d.XoffLim;
  n.ByteSize = d.ByteSize;
  n.Parity = d.Parity;
  n.StopBits = d.StopBits;
  n.XonChar = d.XonChar;
  n.XoffChar = d.XoffChar;
  n.ErrorChar = d.ErrorChar;
  n.EofChar = d.EofChar;
  n.EvtChar = d.EvtChar;
}

Dcb fromNative(const DCB& n) {
  Dcb d;
  d.BaudRate = n.BaudRate;
  d.fBinary = static_cast<std::uint8_t>(n.fBinary);
  d.fParity = static_cast<std::uint8_t>(n.fParity);
  d.fOutxCtsFlow = static_cast<std::uint8_t>(n.fOutxCtsFlow);
  d.fOutxDsrFlow = static_cast<std::uint8_t>(n.fOutxDsrFlow);
  d.fDtrControl = static_cast<std::uint8_t>(n.fDtrControl);
  d.fDsrSensitivity = static_cast<std::uint8_t>(n.fDsrSensitivity);
  d.fTXContinueOnXoff = static_cast<std::uint8_t>(n.fTXContinueOnXoff);
  d.fOutX = static_cast<std::uint8_t>(n.fOutX);
  d.fInX = static_cast<std::uint8_t>(n.fInX);
  d.fErrorChar = static_cast<std::uint8_t>(n.fErrorChar);
  d.fNull = static_cast<std::uint8_t>(n.fNull);
  d.fRtsControl = static_cast<std::uint8_t>(n.fRtsControl);
  d.fAbortOnError = static_cast<std::uint8_t>(n.fAbortOnError);
  d.XonLim = n.XonLim;
  d.XoffLim = n.XoffLim;
  d.ByteSize = n.ByteSize;
  d.Parity = n.Parity;
  d.StopBits = n.StopBits;
  d.XonChar = n.XonChar;
  d.XoffChar = n.XoffChar;
  d.ErrorChar = n.ErrorChar;
  d.EofChar = n.EofChar;
  d.EvtChar = n.EvtChar;
  return d;
}

class Win32SerialApi final : public SerialApi {
 public:
  Handle CreateFile(const std::string& path, bool overlapped) override {
    setLastPortTrouble({});
    const HANDLE device =
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      setLastPortTrouble(openFailure(path, error, FormatMessage(error)));
      return fail(error), kInvalidHandle;
    }
    std::shared_ptr<Port> port;
    try {
      port = std::make_shared<Port>(device, overlapped, late_);
    } catch (const std::exception&) {
      ::CloseHandle(device);
      return fail(ERROR_NOT_ENOUGH_MEMORY), kInvalidHandle;
    }
    if (!port->ready()) return fail(ERROR_NOT_ENOUGH_MEMORY), kInvalidHandle;
    std::lock_guard lock(registryMutex_);
    ports_[seamHandle(device)] = std::move(port);
    return seamHandle(device);
  }

  bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
    auto p = port(h);
    return p ? ::SetupComm(p->device, inQueue, outQueue) != FALSE : fail(ERROR_INVALID_HANDLE);
  }

  bool GetCommState(Handle h, Dcb& dcb) override {
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DCB n{};
    n.DCBlength = sizeof n;
    if (!::GetCommState(p->device, &n)) return false;
    dcb = fromNative(n);
    return true;
  }

  bool SetCommState(Handle h, const Dcb& dcb) override {
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DCB n{};
    n.DCBlength = sizeof n;
    if (!::GetCommState(p->device, &n)) return false;  // keeps what the seam has no field for
    toNative(dcb, n);
    return ::SetCommState(p->device, &n) != FALSE;
  }

  bool GetCommTimeouts(Handle h, CommTimeouts& timeouts) override {
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    COMMTIMEOUTS n{};
    if (!::GetCommTimeouts(p->device, &n)) return false;
    timeouts = {n.ReadIntervalTimeout, n.ReadTotalTimeoutMultiplier, n.ReadTotalTimeoutConstant,
                n.WriteTotalTimeoutMultiplier, n.WriteTotalTimeoutConstant};
    return true;
  }

  bool SetCommTimeouts(Handle h, const CommTimeouts& t) override {
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    COMMTIMEOUTS n{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                   t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
    return ::SetCommTimeouts(p->device, &n) != FALSE;
  }

  bool SetCommMask(Handle h, std::uint32_t mask) override {
    auto p = port(h);
    return p ? ::SetCommMask(p->device, mask) != FALSE : fail(ERROR_INVALID_HANDLE);
  }

  bool WaitCommEvent(Handle h, std::uint32_t& mask) override {
    mask = 0;
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DWORD events = 0;
    if (!p->overlapped) {
      const bool ok = ::WaitCommEvent(p->device, &events, nullptr) != FALSE;
      mask = events;
      return ok;
    }
    // One wait at a time per port (the component has one event thread), and a new one only once
    // the last has ended: the system may still write into the record of one that was cancelled.
    Operation& wait = *p->wait;
    if (!wait.over()) return fail(ERROR_OPERATION_ABORTED);
    wait = Operation{};
    wait.record.hEvent = p->waitEvent;
    if (::WaitCommEvent(p->device, &wait.mask, &wait.record)) {
      mask = wait.mask;
      return true;
    }
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    const HANDLE waits[] = {p->waitEvent, p->closeEvent};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) {
      // The port was closed under the wait (or the wait itself failed): end the operation and
      // let the system finish with the record before it is reused or freed.
      ::CancelIoEx(p->device, &wait.record);
      return fail(ERROR_OPERATION_ABORTED);
    }
    DWORD unused = 0;
    if (!::GetOverlappedResult(p->device, &wait.record, &unused, FALSE)) return false;
    mask = wait.mask;
    return true;
  }

  bool EscapeCommFunction(Handle h, std::uint32_t function) override {
    auto p = port(h);
    return p ? ::EscapeCommFunction(p->device, function) != FALSE : fail(ERROR_INVALID_HANDLE);
  }

  bool PurgeComm(Handle h, std::uint32_t flags) override {
    auto p = port(h);
    return p ? ::PurgeComm(p->device, flags) != FALSE : fail(ERROR_INVALID_HANDLE);
  }

  bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                Overlapped* overlapped) override {
    if (read != nullptr) *read = 0;
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    bool ok = false;
    if (overlapped != nullptr) {
      ok = ::ReadFile(p->device, buffer, count, &done, start(*p, *overlapped)) != FALSE;
    } else {
      ok = directCall(*p, done, [&](OVERLAPPED* record) {
        return ::ReadFile(p->device, buffer, count, &done, record);
      });
    }
    if (read != nullptr) *read = done;
    return ok;
  }

  bool WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                 Overlapped* overlapped) override {
    if (written != nullptr) *written = 0;
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    bool ok = false;
    if (overlapped != nullptr) {
      ok = ::WriteFile(p->device, buffer, count, &done, start(*p, *overlapped)) != FALSE;
    } else {
      ok = directCall(*p, done, [&](OVERLAPPED* record) {
        return ::WriteFile(p->device, buffer, count, &done, record);
      });
    }
    if (written != nullptr) *written = done;
    return ok;
  }

  bool GetOverlappedResult(Handle h, Overlapped& overlapped, std::uint32_t& transferred,
                           bool wait) override {
    transferred = 0;
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    OVERLAPPED* record = p->knownRecord(overlapped);
    if (record == nullptr) return fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    const bool ok = ::GetOverlappedResult(p->device, record, &done, wait ? TRUE : FALSE) != FALSE;
    transferred = done;
    return ok;
  }

  Handle CreateEvent() override {
    const HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event != nullptr ? seamHandle(event) : NULL_HANDLE;
  }

  std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) override {
    return ::WaitForSingleObject(native(event), milliseconds);
  }

  bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& status) override {
    errors = 0;
    status = {};
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DWORD e = 0;
    COMSTAT s{};
    if (!::ClearCommError(p->device, &e, &s)) return false;
    errors = e | p->unreportedErrors.exchange(0);
    status.cbInQue = s.cbInQue;
    status.cbOutQue = s.cbOutQue;
    return true;
  }

  bool TransmitCommChar(Handle h, char c) override {
    auto p = port(h);
    return p ? ::TransmitCommChar(p->device, c) != FALSE : fail(ERROR_INVALID_HANDLE);
  }

  bool GetCommModemStatus(Handle h, std::uint32_t& status) override {
    status = 0;
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE);
    DWORD s = 0;
    if (!::GetCommModemStatus(p->device, &s)) return false;
    status = s;
    return true;
  }

  // True once a byte waits in the driver's input queue, false when the time is up; the byte stays
  // there for the read that follows. The link's port reads without blocking, so this looks at the
  // queue count every millisecond (the run holds a 1 ms timer period). ClearCommError also clears
  // the line's error flags: they are kept for the component's own next look.
  bool WaitForInput(Handle h, std::uint32_t milliseconds) override {
    auto p = port(h);
    const std::uint64_t start = monotonicMs();
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (p && ::ClearCommError(p->device, &errors, &status)) {
        p->unreportedErrors |= errors;
        if (status.cbInQue > 0) return true;
      }
      if (monotonicMs() - start >= milliseconds) return false;
      ::Sleep(1);
    }
  }

  std::uint32_t GetFileSize(Handle h) override {
    auto p = port(h);
    if (!p) return fail(ERROR_INVALID_HANDLE), INVALID_FILE_SIZE;
    return ::GetFileSize(p->device, nullptr);
  }

  bool CloseHandle(Handle h) override {
    std::shared_ptr<Port> p;
    {
      std::lock_guard lock(registryMutex_);
      if (auto it = ports_.find(h); it != ports_.end()) {
        p = std::move(it->second);
        ports_.erase(it);
      }
    }
    if (!p) return ::CloseHandle(native(h)) != FALSE;
    // A wait for comm events ends with failure; the device closes when the last call is over.
    ::SetEvent(p->closeEvent);
    return true;
  }

  std::uint32_t GetLastError() override { return ::GetLastError(); }

  std::string FormatMessage(std::uint32_t code) override {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length)
                                                        : "Error " + std::to_string(code) + ".";
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    return message;
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

  // The performance counter: the tick count moves in steps of the timer period.
  std::uint64_t monotonicMs() override {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart / (frequency() / 1000));
  }

 private:
  static LONGLONG frequency() {
    static const LONGLONG perSecond = [] {
      LARGE_INTEGER f{};
      ::QueryPerformanceFrequency(&f);
      return std::max<LONGLONG>(f.QuadPart, 1000);
    }();
    return perSecond;
  }

  std::shared_ptr<Port> port(Handle h) {
    std::lock_guard lock(registryMutex_);
    auto it = ports_.find(h);
    return it != ports_.end() ? it->second : nullptr;
  }

  // An OVERLAPPED of its own for a new operation on the record: never one whose operation may
  // still be pending, which the system would go on writing into.
  static OVERLAPPED* start(Port& p, const Overlapped& record) {
    OVERLAPPED* real = p.startOperation(record);
    real->Offset = record.Offset;
    real->OffsetHigh = record.OffsetHigh;
    real->hEvent = native(record.hEvent);
    return real;
  }

  // A direct read or write: on a port opened for background I/O the system needs a record even
  // then, so the call runs on a private one and waits for its end.
  template <typename Call>
  static bool directCall(Port& p, DWORD& done, Call call) {
    if (!p.overlapped) return call(nullptr) != FALSE;
    OVERLAPPED record{};
    record.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (record.hEvent == nullptr) return false;
    bool ok = call(&record) != FALSE;
    if (!ok && ::GetLastError() == ERROR_IO_PENDING)
      ok = ::GetOverlappedResult(p.device, &record, &done, TRUE) != FALSE;
    const DWORD error = ::GetLastError();
    ::CloseHandle(record.hEvent);
    ::SetLastError(error);
    return ok;
  }

  LateOperations late_;  // outlives every port
  std::mutex registryMutex_;
  std::map<Handle, std::shared_ptr<Port>> ports_;
};

}  // namespace

SerialApi& nativeSerialApi() {
  static Win32SerialApi api;
  return api;
}

}  // namespace r7k::platform
