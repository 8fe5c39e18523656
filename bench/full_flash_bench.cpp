// The full embedded image flashed into the simulated modem at wire speed, as the flash dialog sets
// the job up (identify, crypt image, 38400 bit/s), once with the conformant reply polling and once
// with fast replies. For each run it prints the measured time beside
//  - the ideal time of a run in that mode with an instant modem: the fixed waits, the wire time of
//    every byte and the time each reply is waited for after its byte (conformant: the 5 ms pause
//    and the 10 ms empty read; fast: the quiet window after a command, nothing after a data
//    packet; both: 100 ms of quiet after the last
//    answer);
//  - the wire limit: the fixed waits and the wire time alone, which no run can beat;
// their ratios and the CPU time of the thread that ran the flashing. Per full data packet (from its
// write to the next frame's write) it prints the median and 99th percentile beside the packet's
// ideal, and the share of the run lost to packets slower than five times the median: on a shared
// machine those are the host's stalls, not the tool's cost, and the median is what the tool does.
//
// usage: bench_full_flash [--fast]     (--fast: the simulator without wire delays)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/loader_frames.h"
#include "job/flash_blocks.h"
#include "job/flash_image.h"
#include "job/mass_flash_3069.h"
#include "platform/forwarding_serial_api.h"
#include "platform/testing/temp_ports_folder.h"
#include "sim/modem_simulator.h"

namespace {

constexpr int kCom = 1;
constexpr double kLoaderBaud = 38400;
constexpr double kFirmwareBaud = 9600;

double wireMs(double bytes, double baud) { return bytes * 10.0 * 1000.0 / baud; }

// What the protocol itself costs for a payload, with an instant modem.
struct Model {
  double fixedMs = 0;  // settling, the identification's waits, the pause before the download
  double wireMs = 0;   // every byte both ways
  int frames = 0;      // frames answered by the loader
  int packets = 0;     // of them data packets
  double limitMs() const { return fixedMs + wireMs; }
};

Model protocolModel(std::uint32_t payloadLength) {
  using namespace r7k::engine;
  Model m;
  // Settling 1600; the reply: 500 ms wait, one 300 ms read, 50 ms pause and one empty 200 ms read;
  // 50 ms after the identification, 100 ms after the cancel button goes grey.
  m.fixedMs = 1600 + 500 + 300 + 50 + 200 + 50 + 100;
  m.wireMs += wireMs(7, kFirmwareBaud);  // "MJDUHFV"; its answer arrives inside the 300 ms read
  m.wireMs += wireMs(2, kLoaderBaud);    // ENQ and its ACK
  std::uint32_t covered = 0;
  int blocks = 0;
  while (covered < payloadLength) covered += r7k::flashBlockSizes[blocks++];
  const std::uint32_t full = payloadLength / kFullPacketData;
  const std::uint32_t shortOnes = (payloadLength % kFullPacketData) / kShortPacketData;
  const double frameBytes = 1 + 4.0 * (blocks + 1) + 1 + full * (kFullPacketData + 2.0) +
                            shortOnes * (kShortPacketData + 2.0);
  m.packets = static_cast<int>(full + shortOnes);
  m.frames = 1 + blocks + 1 + 1 + m.packets;
  m.wireMs += wireMs(frameBytes + m.frames, kLoaderBaud);  // frames and one ACK each
  return m;
}

// The time each mode spends on the replies beyond their bytes.
double conformantReplyMs(const Model& m) { return m.frames * 15.0 + 100.0; }
// Fast: the commands' quiet window; a data packet's answer ends with its byte.
double fastReplyMs(const Model& m) {
  return (m.frames - m.packets) *
             r7k::engine::quietWindowMs(static_cast<std::int32_t>(kLoaderBaud)) +
         100.0;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Stamps every write of a full data packet ('P' and 133 bytes) with the steady clock.
class PacketClock : public r7k::platform::ForwardingSerialApi {
 public:
  using ForwardingSerialApi::ForwardingSerialApi;
  using Clock = std::chrono::steady_clock;

  bool WriteFile(r7k::platform::Handle h, const void* buffer, std::uint32_t count,
                 std::uint32_t* written, r7k::platform::Overlapped* overlapped) override {
    const auto at = Clock::now();
    {
      std::lock_guard lock(mutex_);
      writes_.push_back({at, count == r7k::engine::kFullPacketData + 2});
    }
    return ForwardingSerialApi::WriteFile(h, buffer, count, written, overlapped);
  }

  // Milliseconds from each full packet's write to the next write (the next frame).
  std::vector<double> packetMs() const {
    std::lock_guard lock(mutex_);
    std::vector<double> ms;
    for (std::size_t i = 0; i + 1 < writes_.size(); ++i)
      if (writes_[i].fullPacket)
        ms.push_back(
            std::chrono::duration<double, std::milli>(writes_[i + 1].at - writes_[i].at).count());
    return ms;
  }

 private:
  struct Write {
    Clock::time_point at;
    bool fullPacket;
  };
  mutable std::mutex mutex_;
  std::vector<Write> writes_;
};

struct PacketFigures {
  double medianMs = 0;
  double p99Ms = 0;
  double slowLostMs = 0;  // beyond the median, in packets slower than five times the median
};

PacketFigures packetFigures(std::vector<double> ms) {
  PacketFigures f;
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.medianMs = ms[ms.size() / 2];
  f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  for (const double t : ms)
    if (t > 5 * f.medianMs) f.slowLostMs += t - f.medianMs;
  return f;
}

struct Measured {
  int code = -1;
  std::string text;
  bool intact = false;
  double ms = 0;
  double cpuMs = 0;
  PacketFigures packets;
};

Measured flashOnce(const r7k::FlashImage& image, bool fastWire, bool fastReplies) {
  r7k::sim::SimulatorOptions options;
  options.fast = fastWire;
  r7k::sim::ModemSimulator modem(options);
  modem.publishAsCom(kCom);
  modem.start();

  r7k::CMassFlash_3069 job;
  r7k::fillStandardJob(job, image, kCom);
  job.fastReplies = fastReplies ? 1 : 0;

  std::printf("  %s replies ...\n", fastReplies ? "fast" : "conformant");
  std::fflush(stdout);
  Measured m;
  PacketClock clock(r7k::platform::nativeSerialApi());
  {
    const r7k::platform::ScopedSerialApi stamped(clock);
    const double cpuBefore = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    m.code = job.RunFlash();
    m.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.cpuMs = threadCpuMs() - cpuBefore;
  }
  m.packets = packetFigures(clock.packetMs());
  m.text = job.ResultText(m.code);
  modem.waitUntilDone(10000);
  m.intact = modem.report().imageMatches;
  return m;
}

void row(const char* name, const std::string& conformant, const std::string& fast) {
  std::printf("%-28s %18s %18s\n", name, conformant.c_str(), fast.c_str());
}

std::string number(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fastWire = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
  const r7k::platform::TempPortsFolder ports;

  auto container = r7k::loadEmbeddedContainer();
  r7k::FlashImage image;
  if (!container || r7k::prepareImage(std::move(*container), image) != r7k::ImageStatus::Ready) {
    std::fprintf(stderr, "bench_full_flash: the embedded container is not usable\n");
    return 1;
  }

  std::printf("Flashing %u payload bytes into the simulated modem (%s), in both reply modes:\n",
              image.split.payloadLength,
              fastWire ? "no wire delays" : "wire speed, 9600 and 38400 bit/s");
  const Measured conformant = flashOnce(image, fastWire, false);
  const Measured fast = flashOnce(image, fastWire, true);

  const Model model = protocolModel(image.split.payloadLength);
  const double idealConformant = model.limitMs() + conformantReplyMs(model);
  const double idealFast = model.limitMs() + fastReplyMs(model);
  const double limit = model.limitMs();

  std::printf("\n");
  row("", "conformant", "fast replies");
  row("result code", std::to_string(conformant.code), std::to_string(fast.code));
  row("image received intact", conformant.intact ? "yes" : "NO", fast.intact ? "yes" : "NO");
  row("measured (s)", number("%.2f", conformant.ms / 1000), number("%.2f", fast.ms / 1000));
  row("ideal for the mode (s)", number("%.2f", idealConformant / 1000),
      number("%.2f", idealFast / 1000));
  row("wire limit (s)", number("%.2f", limit / 1000), number("%.2f", limit / 1000));
  row("measured / ideal", number("%.3f", conformant.ms / idealConformant),
      number("%.3f", fast.ms / idealFast));
  row("measured / wire limit", number("%.3f", conformant.ms / limit),
      number("%.3f", fast.ms / limit));
  row("beyond ideal per frame (ms)",
      number("%.2f", (conformant.ms - idealConformant) / model.frames),
      number("%.2f", (fast.ms - idealFast) / model.frames));
  // A full packet's ideal: its 134 bytes and the answer on the wire, then the mode's reply time.
  const double packetWire = wireMs(r7k::engine::kFullPacketData + 3.0, kLoaderBaud);
  const double packetIdealConformant = packetWire + 15.0;
  const double packetIdealFast = packetWire;
  row("median per packet (ms)", number("%.2f", conformant.packets.medianMs),
      number("%.2f", fast.packets.medianMs));
  row("ideal per packet (ms)", number("%.2f", packetIdealConformant),
      number("%.2f", packetIdealFast));
  row("median / ideal per packet",
      number("%.4f", conformant.packets.medianMs / packetIdealConformant),
      number("%.4f", fast.packets.medianMs / packetIdealFast));
  row("median / wire per packet", number("%.4f", conformant.packets.medianMs / packetWire),
      number("%.4f", fast.packets.medianMs / packetWire));
  row("99th percentile (ms)", number("%.2f", conformant.packets.p99Ms),
      number("%.2f", fast.packets.p99Ms));
  row("lost to slow packets (%)",
      number("%.2f", 100.0 * conformant.packets.slowLostMs / conformant.ms),
      number("%.2f", 100.0 * fast.packets.slowLostMs / fast.ms));
  row("tool CPU time (s)", number("%.3f", conformant.cpuMs / 1000),
      number("%.3f", fast.cpuMs / 1000));
  row("CPU share of one core (%)", number("%.2f", 100.0 * conformant.cpuMs / conformant.ms),
      number("%.2f", 100.0 * fast.cpuMs / fast.ms));
  std::printf(
      "\n%d frames answered. Wire limit: fixed waits %.1f s + wire time %.2f s. Ideal adds per\n"
      "reply: conformant 15 ms (5 ms pause, 10 ms empty read); fast the %u ms quiet window\n"
      "after a command, nothing after a data packet; "
      "both then 100 ms of quiet after the last answer.%s\n",
      model.frames, model.fixedMs / 1000, model.wireMs / 1000,
      r7k::engine::quietWindowMs(static_cast<std::int32_t>(kLoaderBaud)),
      fastWire ? " (The simulator ran without wire delays: the times\n"
                 "measured are shorter than the wire allows, the ratios mean nothing.)"
               : "");

  const bool ok = conformant.code == 0 && conformant.intact && fast.code == 0 && fast.intact;
  if (!ok)
    std::printf("FAILED: conformant %d (%s), fast %d (%s)\n", conformant.code,
                conformant.text.c_str(), fast.code, fast.text.c_str());
  return ok ? 0 : 1;
}
