// TLorvikCommPort: direct reads and writes and the small operations around them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "serial/comm95.h"

namespace r7k {

namespace {

using platform::serialApi;

// A bad argument is handled like a fault inside the system call: the error box and nothing moved.
struct BadArgument {};
// The block for the bytes could not be had: its own text, since no system call failed.
struct OutOfMemory {};

// The box of a direct read or write that failed inside; `code` is the platform's error code.
void directError(const char* prefix, const char* caption, std::uint32_t code) {
  platform::MessageBox(nullptr, prefix + serialApi().FormatMessage(code), caption,
                       platform::MB_ICONINFORMATION);
}

// A copy of `count` + 1 bytes of a buffer, or null when nothing is held.
char* copyHeld(const char* buffer, std::int32_t count) {
  if (count <= 0 || buffer == nullptr) return nullptr;
  char* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(count) + 1));
  if (block != nullptr) std::memcpy(block, buffer, static_cast<std::size_t>(count) + 1);
  return block;
}

}  // namespace

int TLorvikCommPort::WriteDirect(const char* data, int count) {
  std::uint32_t written = 0;
  try {
    if (isOpen) {
      if (data == nullptr || count < 0) throw BadArgument{};
      serialApi().WriteFile(portHandle, data, static_cast<std::uint32_t>(count), &written, nullptr);
    }
    return static_cast<int>(written);
  } catch (const BadArgument&) {
    directError("Direct write error: ", "Port write failed", platform::ERROR_INVALID_PARAMETER);
  } catch (...) {
    directError("Direct write error: ", "Port write failed", serialApi().GetLastError());
  }
  return 0;
}

char* TLorvikCommPort::ReadDirect(unsigned long* count) {
  char* block = nullptr;
  try {
    if (count == nullptr) throw BadArgument{};
    *count = 0;
    if (!isOpen) return nullptr;
    // A negative RX_notify asks for nothing; the block is never empty, so it is never null.
    const std::uint32_t asked = static_cast<std::uint32_t>(std::max(RX_notify, 0));
    block = static_cast<char*>(std::malloc(std::max<std::size_t>(asked, 1)));
    if (block == nullptr) throw OutOfMemory{};
    std::uint32_t read = 0;
    serialApi().ReadFile(portHandle, block, asked, &read, nullptr);
    *count = read;
    return block;
  } catch (const BadArgument&) {
    directError("Direct read error: ", "Port read failed", platform::ERROR_INVALID_PARAMETER);
  } catch (const OutOfMemory&) {
    directError("Direct read error: ", "Port read failed", platform::ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    directError("Direct read error: ", "Port read failed", serialApi().GetLastError());
  }
  std::free(block);
  if (count != nullptr) *count = 0;
  return nullptr;
}

void TLorvikCommPort::flushrx() {
  if (isOpen && !serialApi().PurgeComm(portHandle, platform::PURGE_RXCLEAR))
    notice("Rx buffer purge failed", "Port set failed");
}

void TLorvikCommPort::flushtx() {
  if (isOpen && !serialApi().PurgeComm(portHandle, platform::PURGE_TXCLEAR))
    notice("Tx buffer purge failed", "Port set failed");
}

void TLorvikCommPort::lue_turhat() { flushrx(); }

void TLorvikCommPort::laheta_merkki(char character) {
  if (isOpen && !serialApi().TransmitCommChar(portHandle, character))
    notice("Interrupt character doesn't trasmit correctly", "Port set failed");
}

int TLorvikCommPort::merkkien_maara() const { return rxCount; }

char* TLorvikCommPort::lue_rx_char() const { return copyHeld(rxBuffer, rxCount); }

// The queue carries no terminator: the byte after it is whatever the block holds there.
char* TLorvikCommPort::lue_tx_char() const { return copyHeld(txBuffer, txCount); }

unsigned long TLorvikCommPort::DirectCount() { return serialApi().GetFileSize(portHandle); }

// A failed status query (a closed port, a port without modem lines) reads as the line off.
bool TLorvikCommPort::DSR_status() {
  std::uint32_t status = 0;
  serialApi().GetCommModemStatus(portHandle, status);
  return (status & platform::MS_DSR_ON) != 0;
}

bool TLorvikCommPort::CTS_status() {
  std::uint32_t status = 0;
  serialApi().GetCommModemStatus(portHandle, status);
  return (status & platform::MS_CTS_ON) != 0;
}

void TLorvikCommPort::mikavika(int code) {
  notice("Error " + std::to_string(code) + " occured", "Port set failed");
}

}  // namespace r7k
