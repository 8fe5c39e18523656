#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace r7k {

class TLorvikCommPort;

// The link through which a flashing run talks to the modem: one serial port component in direct
// mode, opened with the modem's line settings. Every read is a poll that returns at once with what
// has arrived; the one time limit it offers sleeps between reads until bytes arrive or the time
// is up.
class CDirectSerial {
 public:
  CDirectSerial();
  virtual ~CDirectSerial();
  CDirectSerial(const CDirectSerial&) = delete;
  CDirectSerial& operator=(const CDirectSerial&) = delete;

  // Opens COM`portNumber` (1 = COM1). Flow type 0: DTR on, RTS off, no flow control; 1: RTS/CTS;
  // 2: XON/XOFF; others leave the lines as configured. False when the port did not open or the
  // link is already open.
  bool Open(std::uint8_t portNumber, std::int32_t bitRate, std::uint8_t dataBits,
            std::int32_t flowType);
  // 9600, 38400 and 115200 change the speed (at once while open); other values change nothing.
  bool SetBaudRate(std::int32_t bitRate);
  // Discards both directions' queues and closes the port; true always.
  bool Close();
  std::int32_t Write(const std::uint8_t* data, std::int32_t count);
  // The bytes already received, at most `largest` and never more than 1024, stored at `dest`.
  std::int32_t Read(std::uint8_t* dest, std::uint32_t largest);
  // Reads until `wanted` bytes are stored contiguously at `dest` or `limitMs` have passed, waking
  // for each arrival of bytes. With `limitMs` 0 it makes exactly one read.
  std::int32_t ReadWithTimeout(std::uint8_t* dest, std::uint32_t wanted, std::uint32_t limitMs);
  // Hands a remark about the bytes on this port to whoever watches the wire (the trace).
  void Note(const std::string& text);

  bool portOpen = false;
  std::unique_ptr<TLorvikCommPort> port;
};

}  // namespace r7k
