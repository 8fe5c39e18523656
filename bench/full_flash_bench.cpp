// The full embedded image flashed into the simulated modem at wire speed, as the flash dialog sets
// the job up (identify, crypt image, 38400 bit/s). Prints the measured time beside the time a
// conformant run cannot beat: its fixed waits, the wire time of every byte and the reply polling
// that the protocol prescribes per frame.
//
// usage: bench_full_flash [--fast]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "engine/loader_frames.h"
#include "job/flash_blocks.h"
#include "job/flash_image.h"
#include "job/mass_flash_3069.h"
#include "platform/temp_ports_folder.h"
#include "sim/modem_simulator.h"

namespace {

constexpr int kCom = 1;

double wireMs(double bytes, double baud) { return bytes * 10.0 * 1000.0 / baud; }

struct Model {
  double fixedMs = 0;
  double wireMs = 0;
  double pollingMs = 0;
  int frames = 0;
};

// The time a conformant run needs for a payload at the loader speed, with an instant modem.
Model idealRun(std::uint32_t payloadLength, std::size_t replyLength, double loaderBaud) {
  using namespace r7k::engine;
  Model m;
  // Settling 1600; the reply: 500 ms wait, one 300 ms read, 50 ms pause and one empty 200 ms read;
  // 50 ms before the download, 100 ms after the cancel button goes grey.
  m.fixedMs = 1600 + 500 + 300 + 50 + 200 + 50 + 100;
  m.wireMs += wireMs(7, 9600);                             // "MJDUHFV"
  (void)replyLength;                                       // arrives inside the 300 ms read
  m.wireMs += wireMs(2, loaderBaud);                       // ENQ and its ACK
  std::uint32_t covered = 0;
  int blocks = 0;
  while (covered < payloadLength) covered += r7k::flashBlockSizes[blocks++];
  const std::uint32_t full = payloadLength / kFullPacketData;
  const std::uint32_t shortOnes = (payloadLength % kFullPacketData) / kShortPacketData;
  const double frameBytes = 1 + 4.0 * (blocks + 1) + 1 + full * (kFullPacketData + 2.0) +
                            shortOnes * (kShortPacketData + 2.0);
  m.frames = 1 + blocks + 1 + 1 + static_cast<int>(full + shortOnes);
  m.wireMs += wireMs(frameBytes + m.frames, loaderBaud);  // frames and one ACK each
  // Each answer: a 5 ms pause after its byte and one empty 10 ms read before it is judged.
  m.pollingMs = m.frames * 15.0;
  return m;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool fast = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
  const r7k::platform::TempPortsFolder ports;

  auto container = r7k::loadEmbeddedContainer();
  r7k::FlashImage image;
  if (!container || r7k::prepareImage(std::move(*container), image) != r7k::ImageStatus::Ready) {
    std::fprintf(stderr, "bench_full_flash: the embedded container is not usable\n");
    return 1;
  }

  r7k::sim::SimulatorOptions options;
  options.fast = fast;
  r7k::sim::ModemSimulator modem(options);
  modem.publishAsCom(kCom);
  modem.start();

  r7k::CMassFlash_3069 job;
  r7k::fillStandardJob(job, image, kCom);

  std::printf("Flashing %u payload bytes into the simulated modem (%s) ...\n",
              job.payloadLength, fast ? "fast mode" : "wire speed, 38400 bit/s");
  const double cpuBefore = threadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  const int code = job.RunFlash();
  const double measuredMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpuMs = threadCpuMs() - cpuBefore;
  modem.waitUntilDone(10000);
  const auto report = modem.report();

  const Model ideal = idealRun(job.payloadLength, report.replySent.size(), 38400);
  const double idealMs = ideal.fixedMs + ideal.wireMs + ideal.pollingMs;
  std::printf("result code            %d (%s)\n", code, job.ResultText(code).c_str());
  std::printf("image received intact  %s\n", report.imageMatches ? "yes" : "NO");
  std::printf("frames answered        %d\n", ideal.frames);
  std::printf("measured               %10.1f ms\n", measuredMs);
  std::printf("ideal conformant run   %10.1f ms  (fixed waits %.0f + wire %.1f + polling %.0f)\n",
              idealMs, ideal.fixedMs, ideal.wireMs, ideal.pollingMs);
  std::printf("bare wire time         %10.1f ms\n", ideal.wireMs);
  std::printf("measured / ideal       %10.3f\n", measuredMs / idealMs);
  std::printf("measured / wire        %10.3f\n", measuredMs / ideal.wireMs);
  std::printf("tool CPU time          %10.1f ms  (%.2f %% of the run)\n", cpuMs,
              100.0 * cpuMs / measuredMs);
  return code == 0 && report.imageMatches ? 0 : 1;
}
