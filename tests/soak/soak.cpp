// Soak: many flashing runs in one process against simulated modems with random faults, some of them
// cut short by a Ctrl-C at a random moment, as the command line takes it (the signal sets the
// cancel flag of every run under way). Reports every run whose result code disagrees with its
// fault, every success whose image did not arrive intact, every run that hangs or leaves its port
// open, and every descriptor the runs leave behind. The runs take the loader's replies as the
// flash dialog does, or with --fast-replies as the command line's option of that name does.
//
// usage: r7k_soak [--runs N] [--parallel P] [--seed S] [--interrupt-percent K] [--fast-replies]
//                 [--faults TEXT] [--trace FILE] [--verbose]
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

#include "cli/trace_log.h"
#include "cli/tracing_serial_api.h"
#include "engine/flash_session.h"
#include "job/flash_image.h"
#include "job/mass_flash_3069.h"
#include "job/run_facts.h"
#include "platform/interrupt_signal.h"
#include "platform/serial_api.h"
#include "platform/window_messages.h"
#include "sim/modem_simulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using r7k::sim::FaultEvent;
using r7k::sim::LoaderAnswer;
using r7k::sim::SimulatorOptions;

constexpr int kPacketsOfImage = 35;  // the small container: 4,620 bytes, all in full packets
constexpr int kLastPacket = kPacketsOfImage - 1;
// The longest faults (a frame left unanswered, a hang-up while erasing or programming) end in
// about 15 s, 20 s on a busy machine.
constexpr auto kHangLimit = std::chrono::seconds(90);
constexpr int kCheckAtMs = 1600;    // the run looks at its cancel flag this long after opening
constexpr int kCheckSlackMs = 150;  // either result is right this near the check

// What a fault draws its details from: the soak's random numbers and the runs' reply mode.
struct Draw {
  std::mt19937& rng;
  bool fastReplies = false;
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
};

struct Fault {
  std::string name;
  std::function<void(SimulatorOptions&, Draw&)> apply;
  // The results that are right for the fault; a second one only where the timing of the run
  // decides between two (the comment at the fault says why).
  std::vector<std::int32_t> expected;
  // What the modem's report must show besides the result code: a problem's description, or
  // nothing when it holds.
  std::function<std::string(const r7k::sim::SimulatorReport&)> modemCheck = nullptr;
};

// How long after a packet's answer a stray ACK comes so that it arrives while the next packet is
// on the wire: the next packet goes out about 15 ms after an answer with the dialog's polling
// (a 5 ms pause, then a 10 ms read that stays empty) and about 1 ms after it with fast replies
// (the quiet window), and a full packet needs 34 ms at 38400 bit/s. Earlier it falls into the
// answer's own reply (ACK ACK, accepted) or waits before the next frame (dropped); both keep the
// run in step as well.
int strayAckGapMs(Draw& d) { return d.fastReplies ? d.between(3, 6) : d.between(20, 30); }

std::vector<Fault> faultTable() {
  using namespace r7k::engine;
  using r7k::sim::FaultPoint;
  using r7k::sim::kAck;
  using r7k::sim::kNak;
  const auto status = [](std::uint8_t s) { return LoaderAnswer{false, s}; };
  const LoaderAnswer silence{true, 0};
  const auto packet = [](Draw& d) { return d.between(0, kLastPacket); };
  const auto atPacket = [](int k) { return FaultPoint{FaultEvent::Packet, k}; };
  // A stray ACK after the answer to packet K (8 to 33). A run counts its line as paced after five
  // packets whose answers were not there yet when it looked as they could have left; a busy
  // machine that wakes the run late for a look or three delays that, so by packet 8 rather than 4
  // the run knows its line to be paced. Needs wire timing: without it nothing tells a stray from
  // an answer. Returns K.
  const auto strayAck = [=](SimulatorOptions& o, Draw& d) {
    o.fast = false;
    const int k = d.between(8, kLastPacket - 1);
    o.strays.push_back({atPacket(k), strayAckGapMs(d), kAck});
    return k;
  };
  // Every ENQ answered 5 ms after it: with ENQs about 2 ms apart, the sync's ACK comes while two
  // or three further ENQs are out, and their ACKs are still owed.
  const auto enqLate = [](SimulatorOptions& o, Draw&) { o.enqLateMs = 5; };
  const auto syncNoise = [=](SimulatorOptions& o, Draw& d) {
    enqLate(o, d);
    o.syncNoiseCount = d.between(1, 12);
    o.syncNoiseByte = 0xFF;
  };
  return {
      {"healthy", [](auto&, auto&) {}, {kSuccess}},
      {"reply in pieces",
       [](auto& o, auto&) {
         o.replyPieces = {5, 9};
         o.replyGapsMs = {120};
       },
       {kSuccess}},
      {"silent modem", [](auto& o, auto&) { o.silent = true; }, {kNoModem}},
      {"no reply", [](auto& o, auto&) { o.noReplyToRequest = true; }, {kNoModem}},
      {"wrong band", [](auto& o, auto&) { o.reply = "H3069 OK HR7KVHF+ CRYPTVHF\r\n"; }, {97}},
      {"no crypto", [](auto& o, auto&) { o.reply = "H3069 OK HR7KUHF+\r\n"; }, {97}},
      {"old processor", [](auto& o, auto&) { o.reply = "FLASH OK CRYPTUHF\r\n"; }, {85}},
      {"ACK at ENQ 48", [](auto& o, auto&) { o.ackAfterEnq = 48; }, {kSuccess}},
      {"ACK at ENQ 49", [](auto& o, auto&) { o.ackAfterEnq = 49; }, {kNoSync}},
      {"'H' refused", [=](auto& o, auto&) { o.answerToEraseSelect = status(0x24); }, {0x24}},
      {"'H' unanswered", [=](auto& o, auto&) { o.answerToEraseSelect = silence; }, {kNoResponse}},
      {"erase error",
       [=](auto& o, auto& d) {
         o.faultBlock = d.between(0, 1);
         o.answerToFaultBlock = status(0x51);
       },
       {0x51}},
      {"erase unanswered",
       [=](auto& o, auto&) {
         o.faultBlock = 0;
         o.answerToFaultBlock = silence;
       },
       {kNoEraseStatus}},
      {"end of erasure refused",
       [=](auto& o, auto&) { o.answerToEraseEnd = status(0x52); },
       {0x52}},
      {"'C' refused", [=](auto& o, auto&) { o.answerToProgramSelect = status(0x54); }, {0x54}},
      {"'C' unanswered", [=](auto& o, auto&) { o.answerToProgramSelect = silence; }, {kNoResponse}},
      {"packet NAK",
       [=](auto& o, auto& d) {
         o.faultPacket = packet(d);
         o.answerToFaultPacket = status(kNak);
       },
       {kPacketRefused}},
      {"packet unanswered",
       [=](auto& o, auto& d) {
         o.faultPacket = packet(d);
         o.answerToFaultPacket = silence;
       },
       {kPacketRefused}},
      // The modem sees the port opened within about 10 ms and hangs up then. A run whose opening
      // of the port (exclusive lock, line settings, the port's reader) takes longer on a busy
      // machine finds the line gone while still opening it: it cannot open the port.
      {"hang-up at connect",
       [](auto& o, auto&) {
         o.hangUpAt = FaultPoint{FaultEvent::Connect, 0};
       },
       {kNoModem, kPortNotOpened}},
      {"hang-up at the request",
       [](auto& o, auto&) {
         o.hangUpAt = FaultPoint{FaultEvent::Request, 0};
       },
       {kNoModem}},
      {"hang-up at the sync",
       [](auto& o, auto&) {
         o.hangUpAt = FaultPoint{FaultEvent::Enq, 0};
       },
       {kNoSync}},
      {"hang-up while erasing",
       [](auto& o, auto&) {
         o.hangUpAt = FaultPoint{FaultEvent::EraseBlock, 0};
       },
       {kNoEraseStatus}},
      {"hang-up while programming",
       [=](auto& o, auto& d) { o.hangUpAt = atPacket(packet(d)); },
       {kPacketRefused}},
      // A stray ACK on a paced line comes before the next packet can have left the wire: it is
      // dropped, and the packet's own answer counts.
      {"stray ACK (wire timing)", [=](auto& o, auto& d) { strayAck(o, d); }, {kSuccess}},
      // Had the stray been taken as the answer to the later packet the loader took but never
      // answered, the run would end in success with that packet missing from the image.
      {"stray ACK, packet unanswered (wire timing)",
       [=](auto& o, auto& d) {
         const int k = strayAck(o, d);
         o.faultPacket = std::min(k + d.between(1, 3), kLastPacket);
         o.answerToFaultPacket = silence;
       },
       {kPacketRefused}},
      {"stray ACK, last packet NAK (wire timing)",
       [=](auto& o, auto& d) {
         strayAck(o, d);
         o.faultPacket = kLastPacket;
         o.answerToFaultPacket = status(kNak);
       },
       {kPacketRefused}},
      // Within 60 ms of an answer the byte joins that answer, waits before the next packet or
      // comes as its answer, or comes after the last packet while the run waits for a quiet
      // line: each fails the run. Never later than the run's end (100 ms of quiet after the last
      // packet can have left).
      {"stray byte after a packet's answer",
       [=](auto& o, auto& d) {
         static constexpr std::uint8_t kBytes[] = {kNak, 0xFF, 0x00, 0x51};
         o.strays.push_back(
             {atPacket(d.between(0, kLastPacket - 1)), d.between(1, 60), kBytes[d.between(0, 3)]});
       },
       {kPacketRefused}},
      // After the last answer's own reply window (15 ms with the dialog's polling) and within the
      // 100 ms of quiet the run waits for before it calls the run a success.
      {"late NAK after the last answer",
       [=](auto& o, auto& d) {
         o.strays.push_back({atPacket(kLastPacket), d.between(25, 80), kNak});
       },
       {kPacketRefused}},
      {"answer delayed",
       [=](auto& o, auto& d) {
         o.answerDelays.push_back({atPacket(packet(d)), d.between(20, 400)});
       },
       {kSuccess}},
      {"ENQs answered late", enqLate, {kSuccess}},
      {"ENQs answered late, noise after the sync", syncNoise, {kSuccess}},
      // The ACKs still owed for further ENQs are read before 'H': none of them may pass for the
      // answer to 'H', or the run would go on to erase after the loader refused the selection.
      {"ENQs answered late, noise, 'H' refused",
       [=](auto& o, auto& d) {
         syncNoise(o, d);
         o.answerToEraseSelect = status(0x80);
       },
       {-128},
       [](const r7k::sim::SimulatorReport& report) -> std::string {
         // The modem counts only erase frames it accepted; one sent after the refusal is refused
         // as out of state and shows as a violation.
         if (report.frames.eraseBlocks != 0 || report.frames.eraseEnd != 0 ||
             !report.violations.empty())
           return "a frame reached the modem after it refused 'H'";
         return {};
       }},
      {"latency timer 16 ms", [](auto& o, auto&) { o.latencyTimerMs = 16; }, {kSuccess}},
      {"latency timer 16 ms (wire timing)",
       [](auto& o, auto&) {
         o.fast = false;
         o.latencyTimerMs = 16;
       },
       {kSuccess}},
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
  bool fastReplies = false;  // the runs' jobs take replies as complete once the line is quiet
  std::string faultsNamed;   // only the faults whose name holds this text; empty: all
  std::string traceFile;     // the byte trace of every run, as the command line's --trace writes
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
    else if (a == "--fast-replies")
      o.fastReplies = true;
    else if (a == "--faults" && hasValue)
      o.faultsNamed = argv[++i];
    else if (a == "--trace" && hasValue)
      o.traceFile = argv[++i];
    else if (a == "--verbose")
      o.verbose = true;
    else
      return std::nullopt;
  }
  return o;
}

const char* replyModeName(bool fastReplies) {
  return fastReplies ? "fast replies" : "the dialog's reply polling";
}

// One run of a batch: its modem, its job and what came of it.
struct Run {
  int number = 0;
  const Fault* fault = nullptr;
  int ackAfterEnq = 1;        // the ENQ the modem first answers
  bool enqAckedLate = false;  // the modem's ACKs to ENQs come late by design (late or held)
  bool wireTiming = false;    // the modem paces its bytes at the wire's speed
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
  int wireTimed = 0;
  int interrupted = 0;
  int falseSuccesses = 0;  // result 0 while the modem's image is not intact
  int wrongCodes = 0;      // results that disagree with the fault
  int lateModem = 0;       // of those: the modem missed the sync window
  int surplusAcks = 0;     // of those: ACKs to surplus ENQs read as answers to later frames
  int modemChecksFailed = 0;
  int hangs = 0;
  int portsLeftOpen = 0;
  int leakedDescriptors = 0;
  std::map<std::string, int> perFault;
  bool clean() const {
    return falseSuccesses == 0 && wrongCodes == 0 && modemChecksFailed == 0 && hangs == 0 &&
           portsLeftOpen == 0 && leakedDescriptors == 0;
  }
};

void printFigures(const Figures& f, const Options& options, double seconds) {
  std::printf("\nsoak: %d runs in %.0f s (seed %u), %d with wire timing, %d with a Ctrl-C\n",
              f.runs, seconds, options.seed, f.wireTimed, f.interrupted);
  for (const auto& [name, n] : f.perFault) std::printf("  %-44s %d\n", name.c_str(), n);
  std::printf("\nfigures with %s:\n", replyModeName(options.fastReplies));
  std::printf("  runs                                            %d\n", f.runs);
  std::printf("  false successes (result 0, image not intact)    %d\n", f.falseSuccesses);
  std::printf("  wrong codes (result disagrees with the fault)   %d", f.wrongCodes);
  std::printf(" (the modem too late for the sync: %d, surplus ACKs: %d)\n", f.lateModem,
              f.surplusAcks);
  std::printf("  modem's checks failed                           %d\n", f.modemChecksFailed);
  std::printf("  hangs                                           %d\n", f.hangs);
  std::printf("  ports left open                                 %d\n", f.portsLeftOpen);
  std::printf("  descriptors leaked                              %d\n", f.leakedDescriptors);
  std::printf("  serial notices shown                            %d\n", boxesShown.load());
}

std::string toolFacts(const r7k::RunFacts& facts) {
  std::string text = std::string("reached ") + r7k::phaseName(facts.phase) + ", ENQ " +
                     std::to_string(facts.enqAnswered) + " of " + std::to_string(facts.enqSent) +
                     " answered, " + std::to_string(facts.strayBytes) + " stray, " +
                     std::to_string(facts.packetsSent) + " packet(s) sent, line " +
                     r7k::pacingName(facts.pacing) + ", " + std::to_string(facts.earlyBytes) +
                     " early byte(s) dropped, longest answer " +
                     std::to_string(facts.longestAnswerMs) + " ms";
  if (facts.outOfStep) text += ", out of step";
  if (facts.mixedAnswer) text += ", mixed answer";
  if (facts.lateAnswer) text += ", late answer";
  if (facts.writeFailed) text += ", write failed";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--parallel P] [--seed S] [--interrupt-percent K] "
                 "[--fast-replies] [--faults TEXT] [--trace FILE] [--verbose]\n",
                 argv[0]);
    return 2;
  }
  std::printf("soak: %d runs, %d at a time, seed %u, Ctrl-C in %d%% of the batches, %s\n",
              options->runs, options->parallel, options->seed, options->interruptPercent,
              replyModeName(options->fastReplies));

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
  const bool verbose = options->verbose;
  r7k::platform::ScopedMessageBoxHandler boxes([verbose](r7k::platform::WindowHandle,
                                                         const std::string& text,
                                                         const std::string&, std::uint32_t) {
    ++boxesShown;
    if (verbose) std::printf("         serial notice: %s\n", text.c_str());
    return r7k::platform::IDOK;
  });
  r7k::platform::InterruptSignal interrupts;

  // The trace tags each line with the run's COM number; a note at the start of every run says
  // which run and fault the lines that follow belong to.
  std::optional<r7k::cli::TraceLog> trace;
  std::unique_ptr<r7k::cli::TracingSerialApi> tracingApi;
  std::optional<r7k::platform::ScopedSerialApi> tracing;
  if (!options->traceFile.empty()) {
    std::string error;
    trace = r7k::cli::TraceLog::open(options->traceFile, error);
    if (!trace) {
      std::fprintf(stderr, "soak: %s\n", error.c_str());
      return 4;
    }
    tracingApi = std::make_unique<r7k::cli::TracingSerialApi>(r7k::platform::serialApi(), *trace);
    tracing.emplace(*tracingApi);
  }

  std::vector<Fault> faults = faultTable();
  std::erase_if(faults, [&](const Fault& fault) {
    return fault.name.find(options->faultsNamed) == std::string::npos;
  });
  if (faults.empty()) {
    std::fprintf(stderr, "soak: no fault's name holds \"%s\"\n", options->faultsNamed.c_str());
    return 2;
  }
  std::mt19937 rng(options->seed);
  Draw draw{rng, options->fastReplies};
  Figures figures;
  const std::size_t descriptorsAtStart = openDescriptors();
  const auto soakStart = Clock::now();
  const auto secondsSoFar = [&] {
    return std::chrono::duration<double>(Clock::now() - soakStart).count();
  };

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
        run->fault->apply(sim, draw);
        run->ackAfterEnq = sim.ackAfterEnq;
        run->enqAckedLate = sim.enqLateMs > 0 || sim.latencyTimerMs > 0;
        run->wireTiming = !sim.fast;
        run->modem = std::make_unique<r7k::sim::ModemSimulator>(sim);
        run->modem->publishAsCom(i + 1);
        run->modem->start();
        run->image = image;
        r7k::fillStandardJob(run->job, run->image, i + 1);
        run->job.fastReplies = options->fastReplies ? 1 : 0;
        batch.push_back(std::move(run));
      }
      for (auto& run : batch) {
        if (trace)
          trace->note("COM" + std::to_string(run->job.portNumber),
                      "soak run " + std::to_string(run->number) + ": " + run->fault->name);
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
        // A hung run's thread cannot be joined: name it, give the figures so far and stop.
        for (auto& run : batch)
          if (!run->finished) {
            ++figures.hangs;
            std::printf("HANG: run %d (%s) has not ended after %lld s\n", run->number,
                        run->fault->name.c_str(), static_cast<long long>(kHangLimit.count()));
          }
        std::printf("soak: stopped at a hang\n");
        printFigures(figures, *options, secondsSoFar());
        std::fflush(stdout);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    for (auto& run : batch) {
      run->worker.join();
      ++figures.runs;
      ++figures.perFault[run->fault->name];
      figures.wireTimed += run->wireTiming;
      figures.interrupted += run->interruptedAtMs.has_value();
      // A Ctrl-C before the run's one look at its flag ends it with 98; one after it changes
      // nothing; near the look either is right.
      std::vector<std::int32_t> allowed = run->fault->expected;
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
      const bool falseSuccess = run->result == r7k::engine::kSuccess && !report.imageMatches;
      const std::string modemProblem =
          run->fault->modemCheck ? run->fault->modemCheck(report) : std::string();
      // The sync gives the modem 50 ENQ reads of 2 ms each and wants its ACK by the 48th. A
      // modem that answers later (a starved simulator thread on a loaded machine) either sees the
      // ENQs only after the tool gave up and purged them, or its ACK to the ENQ it answers first
      // reaches the tool only after further ENQs, past the 48th; or it answers surplus ENQs whose
      // ACKs the tool then takes as the answers to its next frames. (Faults that make the ACKs
      // late by design are left out of the last.)
      const r7k::RunFacts& facts = run->job.facts;
      const bool lateModem = run->result == r7k::engine::kNoSync &&
                             (report.frames.enq < 50 || facts.enqAnswered > run->ackAfterEnq);
      const bool surplusAcks =
          !lateModem && !run->enqAckedLate && report.frames.enq > run->ackAfterEnq;
      if (!agrees) {
        ++figures.wrongCodes;
        figures.lateModem += lateModem;
        figures.surplusAcks += surplusAcks;
      }
      if (!closed) ++figures.portsLeftOpen;
      if (falseSuccess) ++figures.falseSuccesses;
      if (!modemProblem.empty()) ++figures.modemChecksFailed;
      const bool problem = !agrees || !closed || falseSuccess || !modemProblem.empty();
      if (options->verbose || problem) {
        std::string ctrlC = "no Ctrl-C";
        if (run->interruptedAtMs)
          ctrlC = "Ctrl-C at " + std::to_string(*run->interruptedAtMs) + " ms";
        std::string expected;
        for (const std::int32_t code : allowed)
          expected += (expected.empty() ? "" : " or ") + std::to_string(code);
        std::string remarks;
        if (!closed) remarks += ", port left open";
        if (falseSuccess) remarks += ", success with a wrong image";
        if (!modemProblem.empty()) remarks += ", " + modemProblem;
        std::printf("%s run %4d: %-44s %-18s result %4d (expected %s)%s\n",
                    problem ? "PROBLEM " : "ok      ", run->number, run->fault->name.c_str(),
                    ctrlC.c_str(), run->result, expected.c_str(), remarks.c_str());
        // What the modem saw, for the diagnosis of a problem, and what the tool saw.
        if (problem) {
          r7k::sim::Phase reached = r7k::sim::Phase::Waiting;
          for (const auto& entry : report.phases)
            if (entry.phase != r7k::sim::Phase::Ended) reached = entry.phase;
          std::printf("         modem: reached %s, %d ENQ, %d packet(s), %d violation(s)\n",
                      r7k::sim::phaseName(reached), report.frames.enq, report.frames.packets,
                      static_cast<int>(report.violations.size()));
          for (std::size_t v = 0; v < report.violations.size() && v < 3; ++v)
            std::printf("         %s\n", report.violations[v].text.c_str());
          for (const auto& fault : report.faults)
            std::printf("         fault: %s\n", fault.c_str());
        }
        std::printf("         tool: %s\n", toolFacts(facts).c_str());
        if (problem) {
          if (lateModem && report.frames.enq < 50)
            std::printf("         timing: the modem saw %d of the 50 ENQs in time\n",
                        report.frames.enq);
          else if (lateModem)
            std::printf(
                "         timing: the modem's ACK to ENQ %d reached the tool only after ENQ %d\n",
                run->ackAfterEnq, facts.enqAnswered);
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
    // A sign of life on long soaks that print only their problems.
    if (figures.runs % 100 < count)
      std::printf("soak: %d runs done in %.0f s, %d wrong code(s), %d false success(es)\n",
                  figures.runs, secondsSoFar(), figures.wrongCodes, figures.falseSuccesses);
    std::fflush(stdout);
  }

  printFigures(figures, *options, secondsSoFar());
  return figures.clean() ? 0 : 1;
}
