// Soak: many flashing runs in one process against simulated modems with random faults, some of them
// cut short by a Ctrl-C at a random moment, as the command line takes it (the signal sets the
// cancel flag of every run under way). Reports every run whose result code disagrees with its
// fault, every run that hangs or leaves its port open, and every descriptor the runs leave behind.
//
// usage: r7k_soak [--runs N] [--parallel P] [--seed S] [--interrupt-percent K] [--verbose]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/flash_session.h"
#include "job/flash_image.h"
#include "job/mass_flash_3069.h"
#include "platform/interrupt_signal.h"
#include "platform/window_messages.h"
#include "sim/modem_simulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using r7k::sim::FaultEvent;
using r7k::sim::LoaderAnswer;
using r7k::sim::SimulatorOptions;

constexpr int kPacketsOfImage = 35;                    // the small container: 4,620 bytes
constexpr auto kHangLimit = std::chrono::seconds(90);  // the longest fault ends in about 12 s
constexpr int kCheckAtMs = 1600;    // the run looks at its cancel flag this long after opening
constexpr int kCheckSlackMs = 150;  // either result is right this near the check

struct Fault {
  std::string name;
  std::function<void(SimulatorOptions&, std::mt19937&)> apply;
  std::int32_t expected;
};

std::vector<Fault> faultTable() {
  using namespace r7k::engine;
  const auto status = [](std::uint8_t s) { return LoaderAnswer{false, s}; };
  const LoaderAnswer silence{true, 0};
  const auto packet = [](std::mt19937& rng) {
    return std::uniform_int_distribution<int>(0, kPacketsOfImage - 1)(rng);
  };
  return {
      {"healthy", [](auto&, auto&) {}, kSuccess},
      {"reply in pieces",
       [](auto& o, auto&) {
         o.replyPieces = {5, 9};
         o.replyGapsMs = {120};
       },
       kSuccess},
      {"silent modem", [](auto& o, auto&) { o.silent = true; }, kNoModem},
      {"no reply", [](auto& o, auto&) { o.noReplyToRequest = true; }, kNoModem},
      {"wrong band", [](auto& o, auto&) { o.reply = "H3069 OK HR7KVHF+ CRYPTVHF\r\n"; }, 97},
      {"no crypto", [](auto& o, auto&) { o.reply = "H3069 OK HR7KUHF+\r\n"; }, 97},
      {"old processor", [](auto& o, auto&) { o.reply = "FLASH OK CRYPTUHF\r\n"; }, 85},
      {"ACK at ENQ 48", [](auto& o, auto&) { o.ackAfterEnq = 48; }, kSuccess},
      {"ACK at ENQ 49", [](auto& o, auto&) { o.ackAfterEnq = 49; }, kNoSync},
      {"'H' refused", [=](auto& o, auto&) { o.answerToEraseSelect = status(0x24); }, 0x24},
      {"'H' unanswered", [=](auto& o, auto&) { o.answerToEraseSelect = silence; }, kNoResponse},
      {"erase error",
       [=](auto& o, auto& rng) {
         o.faultBlock = std::uniform_int_distribution<int>(0, 1)(rng);
         o.answerToFaultBlock = status(0x51);
       },
       0x51},
      {"erase unanswered",
       [=](auto& o, auto&) {
         o.faultBlock = 0;
         o.answerToFaultBlock = silence;
       },
       kNoEraseStatus},
      {"end of erasure refused", [=](auto& o, auto&) { o.answerToEraseEnd = status(0x52); }, 0x52},
      {"'C' refused", [=](auto& o, auto&) { o.answerToProgramSelect = status(0x54); }, 0x54},
      {"'C' unanswered", [=](auto& o, auto&) { o.answerToProgramSelect = silence; }, kNoResponse},
      {"packet NAK",
       [=](auto& o, auto& rng) {
         o.faultPacket = packet(rng);
         o.answerToFaultPacket = status(0x15);
       },
       kPacketRefused},
      {"packet unanswered",
       [=](auto& o, auto& rng) {
         o.faultPacket = packet(rng);
         o.answerToFaultPacket = silence;
       },
       kPacketRefused},
      {"hang-up at connect",
       [](auto& o, auto&) {
         o.hangUpAt = r7k::sim::FaultPoint{FaultEvent::Connect, 0};
       },
       kNoModem},
      {"hang-up at the request",
       [](auto& o, auto&) {
         o.hangUpAt = r7k::sim::FaultPoint{FaultEvent::Request, 0};
       },
       kNoModem},
      {"hang-up at the sync",
       [](auto& o, auto&) {
         o.hangUpAt = r7k::sim::FaultPoint{FaultEvent::Enq, 0};
       },
       kNoSync},
      {"hang-up while erasing",
       [](auto& o, auto&) {
         o.hangUpAt = r7k::sim::FaultPoint{FaultEvent::EraseBlock, 0};
       },
       kNoEraseStatus},
      {"hang-up while programming",
       [=](auto& o, auto& rng) {
         o.hangUpAt = r7k::sim::FaultPoint{FaultEvent::Packet, packet(rng)};
       },
       kPacketRefused},
  };
}

// Serial notices of the runs (a hung-up line shows some), answered like a user pressing OK.
std::atomic<int> boxesShown{0};

std::size_t openDescriptors() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

struct Options {
  int runs = 200;
  int parallel = 2;
  unsigned seed = 0;
  int interruptPercent = 30;
  bool verbose = false;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  o.seed = static_cast<unsigned>(std::random_device{}());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--runs" && hasValue)
      o.runs = std::atoi(argv[++i]);
    else if (a == "--parallel" && hasValue)
      o.parallel = std::max(1, std::atoi(argv[++i]));
    else if (a == "--seed" && hasValue)
      o.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--interrupt-percent" && hasValue)
      o.interruptPercent = std::atoi(argv[++i]);
    else if (a == "--verbose")
      o.verbose = true;
    else
      return std::nullopt;
  }
  return o;
}

// One run of a batch: its modem, its job and what came of it.
struct Run {
  int number = 0;
  const Fault* fault = nullptr;
  int ackAfterEnq = 1;  // the ENQ the modem first answers
  std::unique_ptr<r7k::sim::ModemSimulator> modem;
  r7k::FlashImage image;
  r7k::CMassFlash_3069 job;
  std::thread worker;
  std::atomic<bool> finished{false};
  Clock::time_point started;
  std::optional<int> interruptedAtMs;
  std::int32_t result = 0;
};

struct Figures {
  int runs = 0;
  int interrupted = 0;
  int disagreements = 0;
  int lateModem = 0;    // of those: the modem missed the sync window
  int surplusAcks = 0;  // of those: ACKs to surplus ENQs read as answers to later frames
  int portsLeftOpen = 0;
  int leakedDescriptors = 0;
  int imageMismatches = 0;
  std::map<std::string, int> perFault;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--parallel P] [--seed S] [--interrupt-percent K] "
                 "[--verbose]\n",
                 argv[0]);
    return 2;
  }
  std::printf("soak: %d runs, %d at a time, seed %u, Ctrl-C in %d%% of the batches\n",
              options->runs, options->parallel, options->seed, options->interruptPercent);

  // COM numbers reach only this soak's modems: a private ports folder, set before any thread.
  char folder[] = "/tmp/r7k-soak-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("soak: mkdtemp");
    return 4;
  }
  ::setenv("R7K_PORTS_DIR", folder, 1);
  struct RemoveFolder {
    const char* path;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removeFolder{folder};

  r7k::FlashImage image;
  const auto container = r7k::loadEmbeddedContainer();
  if (!container || r7k::prepareImage(*container, image) != r7k::ImageStatus::Ready) {
    std::fprintf(stderr, "soak: the embedded image is not ready\n");
    return 3;
  }
  r7k::platform::ScopedMessageBoxHandler boxes(
      [](r7k::platform::WindowHandle, const std::string&, const std::string&, std::uint32_t) {
        ++boxesShown;
        return r7k::platform::IDOK;
      });
  r7k::platform::InterruptSignal interrupts;

  const std::vector<Fault> faults = faultTable();
  std::mt19937 rng(options->seed);
  Figures figures;
  const std::size_t descriptorsAtStart = openDescriptors();
  const auto soakStart = Clock::now();

  for (int first = 1; first <= options->runs; first += options->parallel) {
    const int count = std::min(options->parallel, options->runs - first + 1);
    std::vector<std::unique_ptr<Run>> batch;
    {
      // The runs' threads never take the signal: it reaches this thread, as in the command line.
      r7k::platform::InterruptsBlockedForNewThreads blocked;
      for (int i = 0; i < count; ++i) {
        auto run = std::make_unique<Run>();
        run->number = first + i;
        run->fault = &faults[std::uniform_int_distribution<std::size_t>(0, faults.size() - 1)(rng)];
        SimulatorOptions sim;
        sim.fast = true;
        run->fault->apply(sim, rng);
        run->ackAfterEnq = sim.ackAfterEnq;
        run->modem = std::make_unique<r7k::sim::ModemSimulator>(sim);
        run->modem->publishAsCom(i + 1);
        run->modem->start();
        run->image = image;
        r7k::fillStandardJob(run->job, run->image, i + 1);
        batch.push_back(std::move(run));
      }
      for (auto& run : batch) {
        run->started = Clock::now();
        run->worker = std::thread([r = run.get()] {
          r->result = r->job.RunFlash();
          r->finished = true;
        });
      }
    }
    std::optional<int> interruptAtMs;
    if (std::uniform_int_distribution<int>(1, 100)(rng) <= options->interruptPercent)
      interruptAtMs = std::uniform_int_distribution<int>(0, 3000)(rng);
    const int interruptsBefore = r7k::platform::InterruptSignal::count();

    bool interruptSent = false;
    for (;;) {
      const auto now = Clock::now();
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - batch.front()->started);
      if (interruptAtMs && !interruptSent && elapsed.count() >= *interruptAtMs) {
        ::kill(::getpid(), SIGINT);
        interruptSent = true;
      }
      if (r7k::platform::InterruptSignal::count() > interruptsBefore) {
        for (auto& run : batch)
          if (!run->interruptedAtMs && !run->finished) {
            run->job.cancelRequested = 1;
            run->interruptedAtMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - run->started).count());
          }
      }
      bool all = true;
      for (auto& run : batch) all = all && run->finished;
      if (all) break;
      if (elapsed > kHangLimit) {
        for (auto& run : batch)
          if (!run->finished)
            std::printf("HANG: run %d (%s) has not ended after %lld s\n", run->number,
                        run->fault->name.c_str(), static_cast<long long>(kHangLimit.count()));
        std::printf("soak: stopped at a hang\n");
        std::fflush(stdout);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    for (auto& run : batch) {
      run->worker.join();
      ++figures.runs;
      ++figures.perFault[run->fault->name];
      figures.interrupted += run->interruptedAtMs.has_value();
      // A Ctrl-C before the run's one look at its flag ends it with 98; one after it changes
      // nothing; near the look either is right.
      std::vector<std::int32_t> allowed{run->fault->expected};
      if (run->interruptedAtMs) {
        if (*run->interruptedAtMs < kCheckAtMs - kCheckSlackMs)
          allowed = {r7k::engine::kUserInterrupted};
        else if (*run->interruptedAtMs <= kCheckAtMs + kCheckSlackMs)
          allowed.push_back(r7k::engine::kUserInterrupted);
      }
      const bool agrees = std::find(allowed.begin(), allowed.end(), run->result) != allowed.end();
      // The modem's run ends when the tool closes the port (or when it hung up itself).
      const bool closed = run->modem->waitUntilDone(5000);
      const r7k::sim::SimulatorReport report = run->modem->report();
      const bool imageOk = run->result != 0 || report.imageMatches;
      // The sync gives the modem 50 ENQ reads of 2 ms each. A modem that answers later (a
      // starved simulator thread on a loaded machine) either sees the ENQs only after the tool
      // gave up and purged them, or answers surplus ENQs whose ACKs the tool then takes as the
      // answers to its next frames.
      const bool lateModem = run->result == r7k::engine::kNoSync && report.frames.enq < 50;
      const bool surplusAcks = !lateModem && report.frames.enq > run->ackAfterEnq;
      if (!agrees) {
        ++figures.disagreements;
        figures.lateModem += lateModem;
        figures.surplusAcks += surplusAcks;
      }
      if (!closed) ++figures.portsLeftOpen;
      if (!imageOk) ++figures.imageMismatches;
      if (options->verbose || !agrees || !closed || !imageOk) {
        std::string ctrlC = "no Ctrl-C";
        if (run->interruptedAtMs)
          ctrlC = "Ctrl-C at " + std::to_string(*run->interruptedAtMs) + " ms";
        std::string expected;
        for (const std::int32_t code : allowed)
          expected += (expected.empty() ? "" : " or ") + std::to_string(code);
        std::printf("%s run %3d: %-26s %-18s result %4d (expected %s)%s%s\n",
                    agrees && closed && imageOk ? "ok      " : "PROBLEM ", run->number,
                    run->fault->name.c_str(), ctrlC.c_str(), run->result, expected.c_str(),
                    closed ? "" : ", port left open", imageOk ? "" : ", image differs");
        // What the modem saw, for the diagnosis of a problem.
        if (!agrees || !closed || !imageOk) {
          r7k::sim::Phase reached = r7k::sim::Phase::Waiting;
          for (const auto& entry : report.phases)
            if (entry.phase != r7k::sim::Phase::Ended) reached = entry.phase;
          std::printf("         modem: reached %s, %d ENQ, %d violation(s)\n",
                      r7k::sim::phaseName(reached), report.frames.enq,
                      static_cast<int>(report.violations.size()));
          for (std::size_t v = 0; v < report.violations.size() && v < 3; ++v)
            std::printf("         %s\n", report.violations[v].text.c_str());
          if (lateModem)
            std::printf("         timing: the modem saw %d of the 50 ENQs in time\n",
                        report.frames.enq);
          else if (surplusAcks)
            std::printf(
                "         timing: the modem answered %d ENQs; the surplus ACKs were read "
                "as answers to later frames\n",
                report.frames.enq);
        }
      }
    }
    batch.clear();  // modems stopped, ptys closed
    const std::size_t descriptors = openDescriptors();
    if (descriptors != descriptorsAtStart) {
      const int leaked = static_cast<int>(descriptors) - static_cast<int>(descriptorsAtStart);
      std::printf("LEAK: %d descriptor(s) more than at the start after runs %d to %d\n", leaked,
                  first, first + count - 1);
      figures.leakedDescriptors = std::max(figures.leakedDescriptors, leaked);
    }
    std::fflush(stdout);
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - soakStart).count();
  std::printf("\nsoak: %d runs in %.0f s (seed %u), %d with a Ctrl-C\n", figures.runs, seconds,
              options->seed, figures.interrupted);
  for (const auto& [name, n] : figures.perFault) std::printf("  %-26s %d\n", name.c_str(), n);
  std::printf(
      "results disagreeing with their fault: %d (the modem too late for the sync: %d, "
      "surplus ACKs: %d)\n",
      figures.disagreements, figures.lateModem, figures.surplusAcks);
  std::printf("hangs: 0 (a hang stops the soak and names its run)\n");
  std::printf("ports left open: %d\n", figures.portsLeftOpen);
  std::printf("successful runs with a wrong image: %d\n", figures.imageMismatches);
  std::printf("descriptors leaked: %d\n", figures.leakedDescriptors);
  std::printf("serial notices shown: %d\n", boxesShown.load());
  const bool clean = figures.disagreements == 0 && figures.portsLeftOpen == 0 &&
                     figures.imageMismatches == 0 && figures.leakedDescriptors == 0;
  return clean ? 0 : 1;
}
