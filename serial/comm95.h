#pragma once
// Unit Comm95: the serial port component TLorvikCommPort.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/hidden_window.h"
#include "platform/serial_api.h"
#include "platform/window_messages.h"
#include "serial/comm_event.h"

namespace r7k {

// Port index; the device number is index + 1. Any 32-bit value may be stored (no range test).
enum TPortnro : std::int32_t {
  COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8,
  COM9, COM10, COM11, COM12, COM13, COM14, COM15, COM16
};
enum TBaudRate : std::int32_t {
  br___300, br___600, br__1200, br__2400, br__4800, br__9600, br_19200, br_38400,
  br_57600, br115200, br128000, br230400, br256000, br460800, br921600
};
// Data bits = ordinal + 4.
enum TDataBits : std::int32_t { db_4_Four, db_5_Five, db_6_Six, db_7_Seven, db_8_Eight };
// The platform's parity code: none, odd, even, mark, space.
enum TParityBits : std::int32_t { _pbNone, pbOdd, pbEven, pbMark, pbSpace };
// The platform's stop-bit code: 1, 1.5, 2.
enum TStopBits : std::int32_t { sbOne, sbOnePointFive, sbTwo };
enum TFlowControl : std::int32_t { fcNone, fcXONXOFF };
enum TDtr : std::int32_t { dtrDISABLE, dtrENABLE, dtrHANDSHAKE };
enum TRts : std::int32_t { rtsDISABLE, rtsENABLE, rtsHANDSHAKE, rtsTOGGLE };
enum TCommEvents : std::int32_t {
  ceRxChar, ceRxFlag, ceTxEmpty, ceCts, ceDsr, cdRlsd, ceBreak, ceErr, ceRing, ceRlsds
};

// A set of TCommEvents in two bytes: bit n holds member n.
struct TCommEventSet {
  std::uint16_t bits = 0;

  TCommEventSet() = default;
  TCommEventSet(std::initializer_list<TCommEvents> members) {
    for (TCommEvents m : members) bits |= static_cast<std::uint16_t>(1u << m);
  }
  bool contains(TCommEvents m) const { return (bits >> m) & 1u; }
  bool operator==(const TCommEventSet&) const = default;
};

// The comm event mask of a set of events. Members are tested in this fixed order; cdRlsd has no
// bit of its own (carrier detect is ceRlsds).
std::uint32_t commEventMask(TCommEventSet events);

// The bit rate of a TBaudRate ordinal, or 0 for an ordinal outside the type.
std::uint32_t bitRateOf(TBaudRate rate);

class TLorvikCommPort;
using TNotifyEvent = std::function<void(TLorvikCommPort* Sender)>;

// Consecutive failures of the device-error query in front of background reads, for every
// component of the program together. From the sixth on, each failure is shown in a box.
extern std::atomic<std::int32_t> clearErrorFailures;

// A non-visual component that owns one serial port: it keeps the whole configuration as
// properties, opens the device with it, applies single settings while open, moves bytes and closes
// the port again. Every failure is shown in an information box and the operation returns normally:
// callers judge by `isOpen` and by the counts returned.
//
// Direct mode (taustaajo false): plain reads and writes. Background mode (taustaajo true): the
// device is opened for overlapped I/O, an event thread (TComm_event) waits for the comm events of
// `Eventit` and posts each mask to the component's hidden window. The thread that created the
// component pumps that window (`hiddenWindow().dispatchPending()`), and the dispatch reads, ends
// writes and calls the owner's events there. The component is not safe for use from other
// threads.
class TLorvikCommPort {
 public:
  TLorvikCommPort();
  virtual ~TLorvikCommPort();
  TLorvikCommPort(const TLorvikCommPort&) = delete;
  TLorvikCommPort& operator=(const TLorvikCommPort&) = delete;

  // --- Opening and closing ---
  void aukaise();                 // open the port with the stored settings
  void sulje();                   // close the port (stops the event thread first)
  void tila(bool open);           // open (true) or close (false)
  void setover(bool background);  // choose background mode (taustaajo) for the next open

  // --- Setters (stored while closed, applied at once while open) ---
  void vaihda_bitti_nop(TBaudRate value);     // change the bit rate
  void vaihda_bitti_luku(TDataBits value);    // change the data bits
  void vaihda_pariteetti(TParityBits value);  // change the parity
  void vaihda_stop(TStopBits value);          // change the stop bits
  void vaihda_kattely(TFlowControl value);    // change the flow control (handshake)
  void dcb_xonchar(char value);
  void dcb_xoffchar(char value);
  void setdtrmode(TDtr value);
  void setrtsmode(TRts value);
  void setdtrline(bool on);
  void setrtsline(bool on);
  void vaihda_rx_size(std::int32_t size);       // change the receive buffer's size
  void vaihda_tx_size(std::int32_t size);       // change the transmit queue's size
  void vaihda_rx_raja(std::int32_t count);      // change RX_notify, the most one read takes
  void vaihda_tx_raja(std::int32_t count);      // change TX_notify
  void setvaliaika(std::int32_t milliseconds);  // set valiaika, the pause before a close

  // --- Direct I/O and small operations ---
  // One synchronous write; the count written, 0 when closed or on failure.
  int WriteDirect(const char* data, int count);
  // One read of what has arrived, up to RX_notify bytes, into a new malloc'd block that the
  // caller frees (also when *count is 0); null with *count 0 when closed.
  char* ReadDirect(unsigned long* count);
  void flushrx();
  void flushtx();
  void lue_turhat();                   // discard what has arrived ("read the junk"): flushrx
  void laheta_merkki(char character);  // send one character ahead of the queue (TransmitCommChar)
  int merkkien_maara() const;          // the count of bytes held in rxBuffer
  // Copies (malloc'd, caller frees) of the receive buffer and the transmit queue with one byte
  // beyond; null when empty.
  char* lue_rx_char() const;
  char* lue_tx_char() const;
  unsigned long DirectCount();
  bool DSR_status();
  bool CTS_status();
  void mikavika(int code);  // "what error": the box "Error <code> occured"

  // --- Background I/O ---
  // Clears the device's errors and, when bytes are waiting, starts a read of up to RX_notify
  // bytes into rxBuffer; tulleet_merkit fires when it delivers bytes at once.
  void luku_aloita();
  // Finishes a read that luku_aloita left pending, waiting at most 5 ms.
  void luku_odota();
  // Takes over a malloc'd block and frees it on every path: its bytes are queued in txBuffer if
  // they fit beside those queued (dropped silently otherwise) and a write starts when none is
  // outstanding.
  void lahetettavat(char* data, int count);
  // Starts a background write of the whole queue.
  void kirjoitus_aloita();
  // Finishes the outstanding background write and sends the rest of the queue; does nothing
  // when no write is outstanding (txIdle).
  void kirjoitus_odota();

  // --- Events (background mode) ---
  // Dispatches one comm event mask on the creating thread: notice boxes, the end of a write, the
  // start of a read, then tapahtumat.
  void mita_tapahtui(int mask);
  // Setter of Eventit; while open it also gives the new mask to the device.
  void SetEvents(TCommEventSet events);
  // Add or remove event bits while open with an event thread; nothing otherwise.
  void AktivoiEventti(unsigned long bits);
  void SammutaEventti(unsigned long bits);
  // A fixed text in the Windows-1252 code page.
  static std::string virhe_kasittelija();

  // The hidden window that event masks are posted to. The creating thread pumps it.
  platform::HiddenWindow& hiddenWindow() { return *hiddenWindow_; }

  // The device path that opening uses: "\\.\COM" and Portin_nro + 1.
  std::string devicePath() const;

  // Stored values, properties and internal state, in their declared order.
  platform::Dcb dcb;
  TPortnro Portin_nro = COM2;  // "port number": the port index, COM1 = 0
  TBaudRate Baudrate = br__9600;
  TParityBits pariteetti = _pbNone;
  TDataBits Databits = db_8_Eight;
  TStopBits Stopbits = sbOne;
  TFlowControl Kattely = fcNone;  // "handshake": the flow control
  TDtr DTRmode = dtrDISABLE;
  TRts RTSmode = rtsDISABLE;
  bool DTRline = false;
  bool RTSline = false;
  bool isOpen = false;
  std::int32_t RX_puskurin_koko = 512;  // "RX buffer size"
  std::int32_t TX_puskurin_koko = 512;  // "TX buffer size"
  std::int32_t rxCount = 0;
  std::int32_t txCount = 0;
  char xon_char = 0x11;
  char xoff_char = 0x13;
  char* rxBuffer = nullptr;  // malloc'd, RX_puskurin_koko + 1 bytes
  char* txBuffer = nullptr;  // malloc'd, TX_puskurin_koko + 1 bytes
  std::int32_t RX_notify = 1;
  std::int32_t TX_notify = 1;
  platform::CommTimeouts timeouts;
  TNotifyEvent tulleet_merkit;    // "characters arrived": a background read delivered bytes
  TNotifyEvent lahteneet_merkit;  // "characters sent": a background write ended
  TNotifyEvent tapahtumat;        // "events": any comm event mask was dispatched
  std::uint32_t lastEvent = 0;
  std::uint32_t eventMask = 0;
  platform::WindowHandle windowHandle = nullptr;  // the hidden window; null only if it is missing
  TCommEventSet Eventit;       // "events": the comm events the event thread waits for
  std::int32_t valiaika = 20;  // pause in ms between stopping the event thread and closing
  bool taustaajo = false;      // background mode: overlapped I/O with an event thread
  std::unique_ptr<TComm_event> eventThread;  // exists only while open in background mode
  platform::Handle portHandle = platform::INVALID_HANDLE_VALUE;
  platform::Overlapped readOverlapped;
  platform::Overlapped writeOverlapped;
  bool txIdle = true;

 private:
  // The box of every failure: no owner, information icon, OK.
  static void notice(const std::string& text, const std::string& title);
  // "Port COM" and the port number, then the suffix.
  std::string portText(const std::string& suffix) const;
  void closeDevice();
  void releaseEvents();

  void setbaudrate();
  void setflowcontrol();
  void portin_ajat();
  // The rows of the flow-control table, applied to a given record.
  static void applyDtrMode(platform::Dcb& record, TDtr mode);
  void applyRtsMode(platform::Dcb& record, TRts mode);
  static void applyFlowControl(platform::Dcb& record, TFlowControl flow);
  // SetCommState with dcb; on failure the box " can't set it's parameter ! " and k.
  bool applyDcb(int k);

  // --- Event thread and dispatch ---
  // Creates the event thread for the open port (suspended, started when eventMask is not 0); false
  // when no thread object can be made.
  bool startEventThread();
  // Stops and destroys the event thread while closing.
  void stopEventThread();
  // Resumes the event thread if it is suspended.
  void resumeEventThread();
  // The window procedure of the hidden window.
  void WndProc(platform::WindowMessage& message);
  // Takes `written` bytes off the front of the transmit queue (never more than it holds).
  void dropSent(std::uint32_t written);
  // Records `read` bytes received into rxBuffer and ends them with a zero byte.
  void storeReceived(std::uint32_t read);

  std::unique_ptr<platform::HiddenWindow> hiddenWindow_;
};

}  // namespace r7k
