// Fuzz target: any bytes a tool may write to the simulated modem, read by the simulator's frame
// reader on a real pseudo-terminal (no wire delays). The first input byte picks where the modem
// starts (bit 0: already in its loader); the rest is written at once. Whatever comes, the
// simulator must take every byte, end the run when the port closes and keep its own account
// straight: nothing programmed beyond the blocks it erased, blocks erased in order, no more data
// than its packets carried, and a report that can be written out.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "job/flash_blocks.h"
#include "sim/modem_simulator.h"
#include "sim/simulator_report.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr int kTakeLimitMs = 5000;  // far beyond the frame time-outs below: the reader hangs

void fail(const char* what) {
  std::fprintf(stderr, "sim_frames_fuzz: %s\n", what);
  std::abort();
}

// Reads and drops what the modem answered, so its writes never block.
void drain(int fd) {
  std::uint8_t buffer[1024];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  r7k::sim::SimulatorOptions options;
  options.fast = true;
  options.firmwareBaud = 0;  // both follow the line: no byte is lost as garbled
  options.loaderBaud = 0;
  options.startInLoader = (data[0] & 1) != 0;
  options.frameTimeoutMs = 5;
  options.shortPacketGapMs = 2;
  options.expectEmbeddedPayload = false;
  options.runs = 1;
  r7k::sim::ModemSimulator modem(options);
  modem.start();

  const int fd = ::open(modem.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("cannot open the slave");
  // The simulator learns of an opened slave only by looking (every 10 ms): write once it has seen
  // the tool, or a quick open and close would pass unnoticed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTakeLimitMs);
  while (!modem.report().reached(r7k::sim::Phase::Connected)) {
    if (std::chrono::steady_clock::now() > deadline) fail("the simulator never saw the tool");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::uint8_t* next = data + 1;
  std::size_t left = size - 1;
  for (;;) {
    if (left > 0) {
      const ssize_t n = ::write(fd, next, left);
      if (n > 0) {
        next += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    drain(fd);
    if (left == 0 && modem.report().bytesReceived == size - 1) break;
    if (std::chrono::steady_clock::now() > deadline) fail("the simulator stopped taking bytes");
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  ::close(fd);
  if (!modem.waitUntilDone(kTakeLimitMs)) fail("the run did not end when the port closed");

  const auto runs = modem.finishedRuns();
  if (runs.size() != 1) fail("not exactly one run");
  const r7k::sim::SimulatorReport& r = runs.front();
  std::size_t erased = 0;
  for (std::size_t i = 0; i < r.erasedBlocks.size(); ++i) {
    if (r.erasedBlocks[i] != static_cast<int>(i)) fail("blocks erased out of order");
    erased += r7k::flashBlockSizes[i];
  }
  if (r.programmed.size() > erased) fail("programmed beyond the erased blocks");
  const std::size_t carried = static_cast<std::size_t>(r.frames.packets) * 132 +
                              static_cast<std::size_t>(r.frames.shortPackets) * 4;
  if (r.programmed.size() > carried) fail("more programmed than the packets carried");
  if (r.bytesReceived != size - 1) fail("bytes received miscounted");
  if (r7k::sim::toJson(r).empty() || r7k::sim::toText(r).empty()) fail("no report");
  return 0;
}
