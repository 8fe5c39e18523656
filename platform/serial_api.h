#pragma once
#include <cstdint>
#include <string>

namespace r7k::platform {

// The operating-system seam of the serial component: one member per device call that the component
// makes, named and shaped after the Windows calls, so the component keeps its exact order of calls
// and a fake can fail any single one. The POSIX implementation maps them onto termios, ioctl and
// poll; the Win32 implementation forwards them.

using Handle = std::intptr_t;
inline constexpr Handle INVALID_HANDLE_VALUE = -1;
inline constexpr Handle NULL_HANDLE = 0;

// Device control block: the fields the component sets or keeps.
struct Dcb {
  std::uint32_t BaudRate = 0;
  std::uint8_t fBinary = 0;
  std::uint8_t fParity = 0;
  std::uint8_t fOutxCtsFlow = 0;
  std::uint8_t fOutxDsrFlow = 0;
  std::uint8_t fDtrControl = 0;  // 0 off, 1 on, 2 handshake
  std::uint8_t fDsrSensitivity = 0;
  std::uint8_t fTXContinueOnXoff = 0;
  std::uint8_t fOutX = 0;
  std::uint8_t fInX = 0;
  std::uint8_t fErrorChar = 0;
  std::uint8_t fNull = 0;
  std::uint8_t fRtsControl = 0;  // 0 off, 1 on, 2 handshake, 3 toggle
  std::uint8_t fAbortOnError = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  bool operator==(const Dcb&) const = default;
};

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const CommTimeouts&) const = default;
};

// Completion record of a background read or write.
struct Overlapped {
  std::uint32_t Offset = 0;
  std::uint32_t OffsetHigh = 0;
  Handle hEvent = NULL_HANDLE;
};

struct ComStat {
  std::uint32_t cbInQue = 0;
  std::uint32_t cbOutQue = 0;
};

// Comm event mask bits.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

// EscapeCommFunction codes.
inline constexpr std::uint32_t SETRTS = 3;
inline constexpr std::uint32_t CLRRTS = 4;
inline constexpr std::uint32_t SETDTR = 5;
inline constexpr std::uint32_t CLRDTR = 6;

inline constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

inline constexpr std::uint32_t MS_CTS_ON = 0x0010;
inline constexpr std::uint32_t MS_DSR_ON = 0x0020;

// ClearCommError's error flags.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;    // input queue overflowed, bytes lost
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;   // a byte overwritten before it was taken
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;  // parity error
inline constexpr std::uint32_t CE_FRAME = 0x0008;     // framing error (no stop bit)
inline constexpr std::uint32_t CE_IOE = 0x0400;       // I/O error with the device

inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

class SerialApi {
 public:
  virtual ~SerialApi() = default;

  // Opens a device for reading and writing, exclusively, existing only; INVALID_HANDLE_VALUE if it
  // is missing or busy. `overlapped` asks for background (overlapped) I/O.
  virtual Handle CreateFile(const std::string& path, bool overlapped) = 0;
  virtual bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual bool GetCommState(Handle h, Dcb& dcb) = 0;
  virtual bool SetCommState(Handle h, const Dcb& dcb) = 0;
  virtual bool GetCommTimeouts(Handle h, CommTimeouts& timeouts) = 0;
  virtual bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) = 0;
  virtual bool SetCommMask(Handle h, std::uint32_t mask) = 0;
  // Blocks until an event of the mask occurs; fails once the handle is closed. Returns at once
  // with an empty mask when SetCommMask changes the mask under it.
  virtual bool WaitCommEvent(Handle h, std::uint32_t& mask) = 0;
  virtual bool EscapeCommFunction(Handle h, std::uint32_t function) = 0;
  virtual bool PurgeComm(Handle h, std::uint32_t flags) = 0;
  // Direct I/O when `overlapped` is null; otherwise a background operation that may stay pending
  // (false with the last error ERROR_IO_PENDING) and is finished through the record's event.
  // Starting a background operation resets that event; it is signalled when the operation is
  // over, also when it finished at once.
  virtual bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                        Overlapped* overlapped) = 0;
  virtual bool WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                         Overlapped* overlapped) = 0;
  // The count of a finished background operation, given once; false with ERROR_IO_INCOMPLETE
  // while it is under way (unless `wait`), and false with the operation's own error, the count
  // still given, when it failed.
  virtual bool GetOverlappedResult(Handle h, Overlapped& overlapped, std::uint32_t& transferred,
                                   bool wait) = 0;
  // An auto-reset event, initially not signalled; NULL_HANDLE on failure.
  virtual Handle CreateEvent() = 0;
  virtual std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) = 0;
  virtual bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& status) = 0;
  virtual bool TransmitCommChar(Handle h, char c) = 0;
  virtual bool GetCommModemStatus(Handle h, std::uint32_t& status) = 0;
  // Waits until at least one byte is waiting to be read from the device: true as soon as one is
  // (at once when one already is), false when `milliseconds` have passed without one. Reads
  // nothing. A device that cannot bring a byte (a bad handle, a failed or hung-up device) makes
  // it wait out the time and return false, so a caller's timed loop never turns into a busy one.
  virtual bool WaitForInput(Handle h, std::uint32_t milliseconds) = 0;
  virtual std::uint32_t GetFileSize(Handle h) = 0;
  virtual bool CloseHandle(Handle h) = 0;
  // Last error of the calling thread and the system's text for an error code.
  virtual std::uint32_t GetLastError() = 0;
  virtual std::string FormatMessage(std::uint32_t code) = 0;

  // A remark of the caller about what it made of the bytes on `h` (an answer dropped as early, a
  // late byte), for seams that watch the wire: the trace writes it in its place among the bytes.
  // The devices themselves ignore it.
  virtual void Note(Handle /*h*/, const std::string& /*text*/) {}

  // Pauses the calling thread; the monotonic clock in milliseconds.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual std::uint64_t monotonicMs() = 0;
};

// Error codes of background operations, with the values of the Windows API on every backend.
inline constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;  // the handle closed under it
inline constexpr std::uint32_t ERROR_IO_INCOMPLETE = 996;      // not finished yet
inline constexpr std::uint32_t ERROR_IO_PENDING = 997;         // started, goes on in the background
// This system's error codes for a bad argument and for memory that could not be had (defined by
// the native backend).
extern const std::uint32_t ERROR_INVALID_PARAMETER;
extern const std::uint32_t ERROR_NOT_ENOUGH_MEMORY;

// The installed seam: the native implementation unless a test installed another.
SerialApi& serialApi();
// The native implementation of this system (POSIX or Win32).
SerialApi& nativeSerialApi();

// Installs another implementation for one scope (tests); not for use while runs are active.
class ScopedSerialApi {
 public:
  explicit ScopedSerialApi(SerialApi& api);
  ~ScopedSerialApi();
  ScopedSerialApi(const ScopedSerialApi&) = delete;
  ScopedSerialApi& operator=(const ScopedSerialApi&) = delete;

 private:
  SerialApi* previous_;
};

// Shorthands for the waits of the engine and the link.
inline void Sleep(std::uint32_t milliseconds) { serialApi().Sleep(milliseconds); }
inline std::uint64_t monotonicMs() { return serialApi().monotonicMs(); }

}  // namespace r7k::platform
