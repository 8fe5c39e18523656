// TLorvikCommPort: background reads into rxBuffer and the transmit queue in txBuffer, driven by
// the dispatch of comm events (receive-character starts a read, transmit-empty ends a write).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/comm95.h"

namespace r7k {

std::atomic<std::int32_t> clearErrorFailures{0};

namespace {

using platform::serialApi;

constexpr std::int32_t kSilentErrorQueryFailures = 5;
constexpr std::uint32_t kReadWaitMs = 5;

}  // namespace

void TLorvikCommPort::luku_aloita() {
  const std::string com = std::to_string(static_cast<std::int64_t>(Portin_nro) + 1);
  std::uint32_t errors = 0;
  platform::ComStat status{};
  if (!serialApi().ClearCommError(portHandle, errors, status)) {
    // Not reset after the box: every further failure in a row shows it again.
    if (++clearErrorFailures > kSilentErrorQueryFailures)
      notice("ClearCommError on ComPort COM" + com + "!", "Port failed");
    return;
  }
  if (errors & platform::CE_IOE) notice("CE_IOE on ComPort COM" + com + "!", "Port failed");
  clearErrorFailures = 0;
  if (status.cbInQue == 0 || rxBuffer == nullptr) return;

  // The size asked is RX_notify, whatever is waiting; never more than the buffer holds.
  const auto asked =
      static_cast<std::uint32_t>(std::clamp(RX_notify, 0, std::max(RX_puskurin_koko, 0)));
  std::uint32_t read = 0;
  // A read that did not finish at once is left pending for luku_odota.
  if (!serialApi().ReadFile(portHandle, rxBuffer, asked, &read, &readOverlapped)) return;
  storeReceived(read);
  if (read != 0 && tulleet_merkit) tulleet_merkit(this);
}

void TLorvikCommPort::luku_odota() {
  if (serialApi().WaitForSingleObject(readOverlapped.hEvent, kReadWaitMs) !=
      platform::WAIT_OBJECT_0)
    return;
  std::uint32_t read = 0;
  if (!serialApi().GetOverlappedResult(portHandle, readOverlapped, read, false)) return;
  storeReceived(read);
  if (tulleet_merkit) tulleet_merkit(this);  // also for 0 bytes
}

void TLorvikCommPort::storeReceived(std::uint32_t read) {
  const auto n =
      std::min<std::uint32_t>(read, static_cast<std::uint32_t>(std::max(RX_puskurin_koko, 0)));
  rxBuffer[n] = 0;
  rxCount = static_cast<std::int32_t>(n);
}

void TLorvikCommPort::lahetettavat(char* data, int count) {
  if (isOpen && data != nullptr && count >= 0 && txBuffer != nullptr &&
      std::int64_t{txCount} + count <= std::int64_t{TX_puskurin_koko}) {
    std::memcpy(txBuffer + txCount, data, static_cast<std::size_t>(count));
    txCount += count;
    if (txIdle) kirjoitus_aloita();
  }
  std::free(data);  // ours on every path, queued or dropped
}

void TLorvikCommPort::kirjoitus_aloita() {
  if (txBuffer == nullptr) return;
  std::uint32_t written = 0;
  if (serialApi().WriteFile(portHandle, txBuffer, static_cast<std::uint32_t>(std::max(txCount, 0)),
                            &written, &writeOverlapped)) {
    dropSent(written);
    // Nothing is outstanding now, so a later transmit-empty has no write to end, and the next
    // lahetettavat starts a write for whatever is queued.
    txIdle = true;
    if (lahteneet_merkit) lahteneet_merkit(this);
    return;
  }
  // Pending: kirjoitus_odota ends it on transmit-empty. A write that failed outright is not
  // outstanding, also when it followed one that was: the queue stays as it was and the transmit
  // side goes idle, so the next lahetettavat tries the whole queue again instead of waiting for
  // an end that never comes.
  txIdle = serialApi().GetLastError() != platform::ERROR_IO_PENDING;
}

void TLorvikCommPort::kirjoitus_odota() {
  // Transmit-empty also follows writes that finished at once and laheta_merkki: with no write
  // outstanding there is nothing to wait for, and nothing to count again.
  if (txIdle) return;
  if (serialApi().WaitForSingleObject(writeOverlapped.hEvent, platform::INFINITE) !=
      platform::WAIT_OBJECT_0)
    return;
  std::uint32_t written = 0;
  if (!serialApi().GetOverlappedResult(portHandle, writeOverlapped, written, false)) {
    if (serialApi().GetLastError() == platform::ERROR_IO_INCOMPLETE) return;
    // The write ended in failure: what the device took leaves the queue, the rest waits for
    // the next write.
    dropSent(written);
    txIdle = true;
    return;
  }
  dropSent(written);
  if (txCount > 0) {
    kirjoitus_aloita();
    return;
  }
  txIdle = true;
  if (lahteneet_merkit) lahteneet_merkit(this);
}

void TLorvikCommPort::dropSent(std::uint32_t written) {
  const auto n = static_cast<std::int32_t>(
      std::min<std::uint32_t>(written, static_cast<std::uint32_t>(std::max(txCount, 0))));
  txCount = std::max(txCount, 0) - n;
  std::memmove(txBuffer, txBuffer + n, static_cast<std::size_t>(txCount));
}

}  // namespace r7k
