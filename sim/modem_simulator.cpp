#include "sim/modem_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "job/flash_blocks.h"
#include "platform/port_names.h"
#include "sim/outbox.h"
#include "sim/pty.h"

namespace r7k::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// Control flow out of the protocol code, caught by the run loop.
struct LineClosed {};  // the tool closed the slave
struct HungUp {};      // the simulator closed the master on purpose
struct Stopping {};    // stop() was called

constexpr std::size_t kMaxViolations = 500;  // further ones are only counted
constexpr int kModemNice = -10;              // the modem thread's nice value where it may take one

// Time one byte takes on the wire: start bit, 8 data bits, stop bit.
Nanos byteTime(std::uint32_t baud) {
  if (baud == 0) return Nanos(0);
  return Nanos(10'000'000'000LL / baud);
}

std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes, std::size_t limit = 8) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    out += (i ? " " : "") + std::string(buf);
  }
  if (bytes.size() > limit) out += " ...";
  return out;
}

std::string describe(const LoaderAnswer& a) {
  return a.silent ? std::string("silence") : "status " + hexByte(a.status);
}

// The modem's loader state.
enum class LoaderState { Sync, Synced, Erasing, EraseEnded, Programming };

struct RxByte {
  std::uint8_t value;
  Clock::time_point complete;  // when its stop bit has arrived
  bool garbled;
  std::uint32_t sentAt;      // the tool's line speed
  std::uint32_t listenedAt;  // the modem's speed
};

// The fault point of the frame at hand, and whether the modem has answered it yet.
struct PointInProgress {
  FaultPoint point;
  Clock::time_point at;
  bool answered = false;
};

}  // namespace

struct ModemSimulator::State final : Outbox::Line {
  explicit State(SimulatorOptions o) : opt(std::move(o)), noiseRng(opt.noiseSeed | 1u) {}

  SimulatorOptions opt;
  PtyMaster pty;
  std::string slavePath = pty.slavePath();
  int wakePipe[2] = {-1, -1};
  Clock::time_point t0 = Clock::now();

  std::string publishedEntry;
  int comNumber = 0;  // guarded by mutex

  std::thread thread;
  std::atomic<bool> stopRequested{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  SimulatorReport current;                // guarded by mutex
  std::vector<SimulatorReport> finished;  // guarded by mutex
  bool isDone = false;                    // guarded by mutex

  // --- owned by the simulator thread -----------------------------------------------------------
  std::deque<RxByte> rx;
  Clock::time_point rxFree{};      // when the tool's last byte ends on the wire
  Clock::time_point lastByteAt{};  // when the byte nextByte() delivered last was complete
  Outbox outbox;                   // the modem's bytes not yet with the tool
  std::optional<PointInProgress> point;
  std::uint32_t listenBaud = 9600;  // 0 = follows the line
  std::uint32_t noiseRng;
  int requestsIgnoredSoFar = 0;  // over all runs, for requestsIgnored
  // The loader runs: from the start of the run with startInLoader, or from the run before when the
  // modem is kept powered between runs; set when the firmware starts it.
  bool loaderRunning = false;
  int garbledViolation = -1;  // index of the violation that counts the current garbled run
  std::size_t violationsDropped = 0;
  LoaderState loader = LoaderState::Sync;
  int nextBlock = 0;
  std::uint64_t erasedBytes = 0;
  int enqSeen = 0;
  int packetsSeen = 0;
  bool enqLateNoted = false;

  // ---------------------------------------------------------------------------------------------
  double msSinceStart() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  template <typename F>
  void update(F&& change) {
    std::lock_guard lock(mutex);
    change(current);
  }

  void setPhase(Phase phase) {
    const auto baud = pty.lineBaud();
    update([&](SimulatorReport& r) {
      if (!r.reached(phase)) r.phases.push_back({phase, msSinceStart(), baud});
    });
  }

  Phase currentPhase() {
    std::lock_guard lock(mutex);
    return current.lastPhase();
  }

  void violation(const std::string& text) {
    garbledViolation = -1;
    const Phase phase = currentPhase();
    update([&](SimulatorReport& r) {
      if (r.violations.size() < kMaxViolations)
        r.violations.push_back({msSinceStart(), phase, text});
      else
        ++violationsDropped;
    });
  }

  void fault(const std::string& text) {
    update([&](SimulatorReport& r) { r.faults.push_back(text); });
  }

  std::uint8_t noiseByte() {
    // xorshift32: deterministic for a seed
    noiseRng ^= noiseRng << 13;
    noiseRng ^= noiseRng >> 17;
    noiseRng ^= noiseRng << 5;
    return static_cast<std::uint8_t>(noiseRng >> 11);
  }

  // --- the line --------------------------------------------------------------------------------

  void checkStop() const {
    if (stopRequested.load()) throw Stopping{};
  }

  // Takes every byte the tool has written so far into the receive queue, with its wire time.
  void readAvailable() {
    std::uint8_t buffer[4096];
    for (;;) {
      std::size_t got = 0;
      const auto io = pty.read(buffer, got);
      if (io == PtyMaster::Io::WouldBlock) return;
      if (io == PtyMaster::Io::Closed) throw LineClosed{};
      const auto now = Clock::now();
      const std::uint32_t sentAt = pty.lineBaud();
      const std::uint32_t listenedAt = listenBaud == 0 ? sentAt : listenBaud;
      const bool garbled = sentAt != 0 && sentAt != listenedAt;
      const Nanos perByte = opt.fast ? Nanos(0) : byteTime(sentAt);
      for (std::size_t i = 0; i < got; ++i) {
        rxFree = std::max(now, rxFree) + perByte;
        rx.push_back({buffer[i], opt.fast ? now : rxFree, garbled, sentAt, listenedAt});
      }
    }
  }

  // Keeps the receive queue filled and the modem's output flowing until `done()` or `deadline`.
  // Sleeps until input arrives, the next outgoing byte falls due or the deadline, whichever is
  // first.
  template <typename Done>
  void pumpUntil(Clock::time_point deadline, Done done) {
    for (;;) {
      checkStop();
      readAvailable();
      const auto nextOut = outbox.flush(*this);
      if (done()) return;
      const auto now = Clock::now();
      if (now >= deadline) return;
      const auto wake = std::min(deadline, nextOut);
      const auto wait =
          std::clamp<Nanos>(wake - now, Nanos(0), Nanos(std::chrono::milliseconds(100)));
      const timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                        static_cast<long>(wait.count() % 1'000'000'000)};
      pollfd fds[2] = {{pty.fd(), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
      if (::ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR) throw LineClosed{};
      // A hang-up shows as POLLHUP; the next read reports it as EIO.
    }
  }

  // Keeps the receive queue filled until `deadline`, or until a byte is queued if `untilInput`.
  void pump(Clock::time_point deadline, bool untilInput) {
    pumpUntil(deadline, [&] { return untilInput && !rx.empty(); });
  }

  void waitFor(Nanos duration) { pump(Clock::now() + duration, false); }
  void waitMs(int ms) {
    if (ms > 0) waitFor(std::chrono::milliseconds(ms));
  }

  // The next byte the modem's UART delivers, once its wire time has passed; nothing if none began
  // to arrive before `deadline`. Garbled bytes are counted and reported, never delivered.
  std::optional<std::uint8_t> nextByte(Clock::time_point deadline = Clock::time_point::max()) {
    for (;;) {
      if (rx.empty()) pump(deadline, true);
      if (rx.empty()) return std::nullopt;
      const RxByte b = rx.front();
      if (b.complete > Clock::now()) pump(b.complete, false);
      // Bytes taken from a backlog without pumping: the output stays on time all the same.
      if (!outbox.idle()) outbox.flush(*this);
      rx.pop_front();
      update([](SimulatorReport& r) { ++r.bytesReceived; });
      if (!b.garbled) {
        garbledViolation = -1;
        lastByteAt = b.complete;
        return b.value;
      }
      noteGarbled(b);
    }
  }

  std::optional<std::uint8_t> nextByteWithin(int ms) {
    return nextByte(Clock::now() + std::chrono::milliseconds(ms));
  }

  void noteGarbled(const RxByte& b) {
    const Phase phase = currentPhase();
    update([&](SimulatorReport& r) {
      ++r.frames.garbledBytes;
      if (garbledViolation < 0 && r.violations.size() < kMaxViolations) {
        r.violations.push_back({msSinceStart(), phase, {}});
        garbledViolation = static_cast<int>(r.violations.size() - 1);
        garbledCount = 0;
      }
      if (garbledViolation >= 0) {
        ++garbledCount;
        r.violations[static_cast<std::size_t>(garbledViolation)].text =
            std::to_string(garbledCount) + " byte(s) sent at " + std::to_string(b.sentAt) +
            " bit/s while the modem listens at " + std::to_string(b.listenedAt) +
            " bit/s: garbled, dropped";
      }
    });
  }
  int garbledCount = 0;

  // --- the modem's output -------------------------------------------------------------------

  // Outbox::Line: a piece of output starts on the wire at the modem's speed. If the tool's line
  // runs at another speed, the tool receives noise instead, and that is reported.
  Nanos begin(std::uint32_t speed, std::vector<std::uint8_t>& bytes) override {
    const std::uint32_t line = pty.lineBaud();
    if (speed == Outbox::kSpeedWhenSent) speed = listenBaud;
    const std::uint32_t at = speed == 0 ? line : speed;
    if (line != 0 && line != at) {
      violation("modem sent " + std::to_string(bytes.size()) + " byte(s) at " + std::to_string(at) +
                " bit/s while the tool's line is at " + std::to_string(line) +
                " bit/s: the tool receives garbage");
      for (auto& b : bytes) b = noiseByte();
    }
    return opt.fast ? Nanos(0) : byteTime(at);
  }

  // Outbox::Line: bytes reach the tool.
  std::size_t deliver(std::span<const std::uint8_t> bytes) override {
    std::size_t written = 0;
    const auto io = pty.write(bytes, written);
    update([&](SimulatorReport& r) { r.bytesSent += written; });
    if (io == PtyMaster::Io::Closed) throw LineClosed{};
    return written;
  }

  // The modem's own output, after everything it sent before and not before `notBefore`; the loader
  // goes on at once. A silent modem sends nothing unless `evenIfSilent`.
  std::optional<Outbox::Scheduled> sendInOrder(std::vector<std::uint8_t> bytes,
                                               Clock::time_point notBefore = Clock::now(),
                                               bool evenIfSilent = false) {
    if (bytes.empty() || (opt.silent && !evenIfSilent)) return std::nullopt;
    return outbox.sendInOrder(notBefore, std::move(bytes), listenBaud);
  }

  // Waits (taking input meanwhile) until a piece of output has wholly left the modem.
  void waitUntilSent(const Outbox::Scheduled& piece) {
    pumpUntil(Clock::time_point::max(), [&] { return !outbox.pending(piece.id); });
  }

  // How late the answer at the frame's point goes out.
  Nanos answerDelayHere() {
    Nanos delay(0);
    if (!point) return delay;
    for (const auto& d : opt.answerDelays) {
      if (!(d.at == point->point) || d.ms <= 0) continue;
      fault("answer at " + describe(d.at) + " delayed by " + std::to_string(d.ms) + " ms");
      delay += std::chrono::milliseconds(d.ms);
    }
    return delay;
  }

  // The modem answers the frame at hand, `notBefore` unless its point delays the answer.
  void sendAnswer(std::vector<std::uint8_t> bytes, Clock::time_point notBefore = Clock::now()) {
    const auto sent = sendInOrder(std::move(bytes), notBefore + answerDelayHere());
    if (sent) answered(sent->due);
  }

  void sendByte(std::uint8_t b) { sendAnswer({b}); }

  void answer(const LoaderAnswer& a) {
    if (!a.silent) sendByte(a.status);
  }

  // The answer at the frame's point is on its way, due at `due`: the stray bytes there follow it.
  void answered(Clock::time_point due) {
    if (!point || point->answered) return;
    point->answered = true;
    sendStrays(due, "after the answer");
  }

  // The frame's point is over; with no answer there its stray bytes follow the point itself.
  void finishPoint() {
    if (point && !point->answered) sendStrays(point->at, "after it (no answer there)");
    point.reset();
  }

  void sendStrays(Clock::time_point after, const char* what) {
    for (const auto& stray : opt.strays) {
      if (!(stray.at == point->point)) continue;
      fault("stray byte " + hexByte(stray.byte) + " at " + describe(stray.at) + ", " +
            std::to_string(stray.afterMs) + " ms " + what);
      // At the speed the modem has when it goes out: a stray after the reply comes from the loader.
      outbox.sendAt(after + std::chrono::milliseconds(stray.afterMs), {stray.byte},
                    Outbox::kSpeedWhenSent);
    }
  }

  // Noise and hang-up injected at a point of the run, before the modem's own answer there.
  void atPoint(const FaultPoint& here) {
    point = PointInProgress{here, Clock::now()};
    for (const auto& burst : opt.noise) {
      if (!(burst.at == here) || burst.count <= 0) continue;
      std::vector<std::uint8_t> noise(static_cast<std::size_t>(burst.count));
      for (auto& b : noise) b = noiseByte();
      fault("noise: " + std::to_string(burst.count) + " byte(s) at " + describe(here) + " (" +
            hexBytes(noise) + ")");
      sendInOrder(std::move(noise), Clock::now(), true);  // sent even by a silent modem
    }
    if (opt.hangUpAt && *opt.hangUpAt == here) {
      fault("hang-up at " + describe(here));
      // What was due by now still reaches the tool; the rest is lost with the cable.
      const auto cut = Clock::now();
      pumpUntil(Clock::time_point::max(), [&] { return !outbox.owes(cut); });
      pty.close();
      throw HungUp{};
    }
  }

  // --- runs ------------------------------------------------------------------------------------

  void sleepWake(int ms) {
    pollfd fd{wakePipe[0], POLLIN, 0};
    ::poll(&fd, 1, ms);
    checkStop();
  }

  // Waits until a tool has the slave open: while none has, the master reports a hang-up.
  void waitForTool() {
    for (;;) {
      checkStop();
      pollfd fd{pty.fd(), POLLIN, 0};
      const int n = ::poll(&fd, 1, 0);
      if (n == 0 || (n > 0 && !(fd.revents & (POLLHUP | POLLERR)))) return;
      if (n > 0 && (fd.revents & POLLIN)) {
        // Left over from the last run: read until the EIO that a closed slave gives.
        std::uint8_t buffer[256];
        std::size_t got = 0;
        while (pty.read(buffer, got) == PtyMaster::Io::Ok) {
        }
      }
      sleepWake(10);
    }
  }

  void resetModem(int run) {
    if (opt.faultRuns > 0 && run == opt.faultRuns + 1) {
      // From this run on a healthy modem. report() reads the expected payload meanwhile.
      std::lock_guard lock(mutex);
      opt = withoutFaults(std::move(opt));
    }
    loaderRunning = opt.startInLoader || (opt.keepLoaderBetweenRuns && loaderRunning);
    rx.clear();
    rxFree = lastByteAt = Clock::time_point{};
    // Bytes still owed to the last run's tool are dropped: it closed the port.
    outbox.reset(Clock::now(), std::chrono::milliseconds(opt.latencyTimerMs));
    point.reset();
    enqLateNoted = false;
    listenBaud = loaderRunning ? opt.loaderBaud : opt.firmwareBaud;
    loader = LoaderState::Sync;
    nextBlock = 0;
    erasedBytes = 0;
    enqSeen = 0;
    packetsSeen = 0;
    garbledViolation = -1;
    violationsDropped = 0;
    update([&](SimulatorReport& r) {
      r = SimulatorReport{};
      r.run = run;
      r.slavePath = slavePath;
      r.comNumber = comNumber;
      r.startedInLoader = loaderRunning;
    });
  }

  void fillImageCheck(SimulatorReport& r) const {
    r.expectedKnown = opt.expectedPayload.has_value();
    if (!r.expectedKnown) return;
    const auto& expected = *opt.expectedPayload;
    r.expectedSize = expected.size();
    const auto diff =
        std::mismatch(r.programmed.begin(), r.programmed.end(), expected.begin(), expected.end());
    r.imageMatches = r.programmed.size() == expected.size() && diff.first == r.programmed.end();
    r.firstMismatch =
        r.imageMatches ? -1 : static_cast<long long>(diff.first - r.programmed.begin());
  }

  // `baud`: the speed of the tool's line at the end; by default the line's speed now.
  void endRun(const std::string& reason, std::optional<std::uint32_t> baud = std::nullopt) {
    const double at = msSinceStart();
    if (!baud) baud = pty.lineBaud();
    {
      std::lock_guard lock(mutex);
      if (violationsDropped > 0)
        current.violations.push_back(
            {at, current.lastPhase(), std::to_string(violationsDropped) + " further violations"});
      current.phases.push_back({Phase::Ended, at, *baud});
      current.ended = true;
      current.endReason = reason;
      current.endedAtMs = at;
      fillImageCheck(current);
      finished.push_back(current);
    }
    changed.notify_all();
  }

  void threadMain() {
    // The wire is paced by timed waits a character apart; without this the kernel's timer slack
    // (50 us by default) would make the modem answer a little later than the wire allows.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A modem answers with a processor of its own; the simulator shares the tool's machine. Where
    // the system allows it (root, CAP_SYS_NICE) the thread asks to run ahead of ordinary work, so
    // that a busy machine delays the modem's answers less than it delays the tool; elsewhere it
    // keeps the normal priority and says nothing.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kModemNice);
    int run = 0;
    try {
      while (opt.runs <= 0 || run < opt.runs) {
        waitForTool();
        resetModem(++run);
        try {
          session();
        } catch (const LineClosed&) {
          // The line goes back to 9600 bit/s before the run is over for those who wait for it:
          // a tool that opens the port then keeps the speed it sets.
          const auto baud = pty.lineBaud();
          pty.resetLine();
          endRun("port closed by the tool", baud);
          continue;
        } catch (const HungUp&) {
          endRun("modem hung up");
          break;
        } catch (const Stopping&) {
          endRun("stopped");
          break;
        }
      }
    } catch (const Stopping&) {
      // stopped while no run was in progress
    } catch (const std::exception& e) {
      endRun(std::string("simulator error: ") + e.what());
    }
    {
      std::lock_guard lock(mutex);
      isDone = true;
    }
    changed.notify_all();
  }

  void session() {
    setPhase(Phase::Connected);
    if (opt.latencyTimerMs > 0)
      fault("latency timer: the tool receives the modem's bytes every " +
            std::to_string(opt.latencyTimerMs) + " ms");
    atPoint({FaultEvent::Connect, 0});
    finishPoint();
    if (!loaderRunning) firmware();
    loaderLoop();
  }

  // --- the running firmware --------------------------------------------------------------------

  void firmware() {
    listenBaud = opt.firmwareBaud;
    std::string received;
    for (;;) {
      const auto b = nextByte();
      received += static_cast<char>(*b);
      if (received.size() < kFlashModeRequest.size() ||
          received.compare(received.size() - kFlashModeRequest.size(), kFlashModeRequest.size(),
                           kFlashModeRequest) != 0)
        continue;
      const std::size_t junk = received.size() - kFlashModeRequest.size();
      if (junk > 0) {
        update([&](SimulatorReport& r) { r.frames.unknownBytes += static_cast<int>(junk); });
        violation(std::to_string(junk) + " unexpected byte(s) before the request: " +
                  hexBytes({received.begin(), received.begin() + static_cast<long>(junk)}));
      }
      received.clear();
      update([](SimulatorReport& r) { ++r.frames.requests; });
      setPhase(Phase::Request);
      atPoint({FaultEvent::Request, 0});
      if (opt.noReplyToRequest) {
        fault("no reply to the request");
        finishPoint();
        continue;
      }
      if (requestsIgnoredSoFar < opt.requestsIgnored) {
        ++requestsIgnoredSoFar;
        fault("request " + std::to_string(requestsIgnoredSoFar) + " ignored (modem still off)");
        finishPoint();
        continue;
      }
      waitMs(opt.replyDelayMs);
      sendReply();
      finishPoint();
      if (!opt.silent) setPhase(Phase::Reply);
      return;
    }
  }

  // The reply in its pieces, each wholly sent before the gap that follows it.
  void sendReply() {
    const std::string& text = opt.reply;
    const Nanos delay = answerDelayHere();
    bool sentAny = false;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < text.size(); ++piece) {
      if (piece > 0 && !opt.replyGapsMs.empty())
        waitMs(opt.replyGapsMs[std::min(piece - 1, opt.replyGapsMs.size() - 1)]);
      const std::size_t length =
          piece < opt.replyPieces.size() ? opt.replyPieces[piece] : text.size() - at;
      const std::size_t n = std::min(length, text.size() - at);
      std::vector<std::uint8_t> bytes(text.begin() + static_cast<long>(at),
                                      text.begin() + static_cast<long>(at + n));
      const auto sent =
          sendInOrder(std::move(bytes), Clock::now() + (piece == 0 ? delay : Nanos(0)));
      if (sent) {
        waitUntilSent(*sent);
        sentAny = true;
      }
      if (!opt.silent) update([&](SimulatorReport& r) { r.replySent += text.substr(at, n); });
      at += n;
      if (n == 0) break;
    }
    if (sentAny) answered(Clock::now());  // the reply's last byte has just left the modem
  }

  // --- the loader ------------------------------------------------------------------------------

  void loaderLoop() {
    loaderRunning = true;
    listenBaud = opt.loaderBaud;
    loader = LoaderState::Sync;
    setPhase(Phase::Loader);
    for (;;) {
      onLoaderByte(*nextByte());
      finishPoint();
    }
  }

  void onLoaderByte(std::uint8_t b) {
    switch (b) {
      case kEnq:
        onEnq();
        break;
      case kSelectErase:
        onEraseSelect();
        break;
      case kEraseBlock:
        onErase();
        break;
      case kSelectProgram:
        onProgramSelect();
        break;
      case kProgram:
        onProgram();
        break;
      default:
        update([](SimulatorReport& r) { ++r.frames.unknownBytes; });
        if (loader == LoaderState::Sync) {
          violation("byte " + hexByte(b) + " before the sync: ignored");
        } else {
          violation("unknown command byte " + hexByte(b));
          sendByte(kStatusCommand);
        }
    }
  }

  const char* stateName() const {
    switch (loader) {
      case LoaderState::Sync:
        return "before the sync";
      case LoaderState::Synced:
        return "after the sync, before 'H'";
      case LoaderState::Erasing:
        return "during the erasure";
      case LoaderState::EraseEnded:
        return "after the end of erasure, before 'C'";
      case LoaderState::Programming:
        return "during programming";
    }
    return "?";
  }

  void onEnq() {
    const int index = enqSeen++;
    const Clock::time_point receivedAt = lastByteAt;
    update([](SimulatorReport& r) { ++r.frames.enq; });
    atPoint({FaultEvent::Enq, index});
    if (loader == LoaderState::Sync) {
      if (index + 1 < opt.ackAfterEnq) {
        if (index == 0) fault("ACK only from ENQ number " + std::to_string(opt.ackAfterEnq));
        return;
      }
      std::vector<std::uint8_t> ack{kAck};
      if (opt.syncNoiseCount > 0 && !opt.silent) {
        fault(std::to_string(opt.syncNoiseCount) + " byte(s) " + hexByte(opt.syncNoiseByte) +
              " right after the sync's ACK");
        ack.insert(ack.end(), static_cast<std::size_t>(opt.syncNoiseCount), opt.syncNoiseByte);
      }
      sendAnswer(std::move(ack), enqAnswerTime(receivedAt));
      loader = LoaderState::Synced;
      setPhase(Phase::Synced);
    } else if (loader == LoaderState::Synced) {
      // The tool may have sent one more ENQ before our ACK reached it.
      sendAnswer({kAck}, enqAnswerTime(receivedAt));
    } else {
      violation(std::string("ENQ ") + stateName());
      sendByte(kStatusCommand);
    }
  }

  // When the ACK to an ENQ received at `receivedAt` is due: at once, or `enqLateMs` after it.
  Clock::time_point enqAnswerTime(Clock::time_point receivedAt) {
    if (opt.enqLateMs <= 0) return Clock::now();
    if (!enqLateNoted && !opt.silent) {
      enqLateNoted = true;
      fault("ACK to every ENQ " + std::to_string(opt.enqLateMs) + " ms after it");
    }
    return receivedAt + std::chrono::milliseconds(opt.enqLateMs);
  }

  void onEraseSelect() {
    update([](SimulatorReport& r) { ++r.frames.eraseSelect; });
    atPoint({FaultEvent::EraseSelect, 0});
    if (loader != LoaderState::Synced) {
      violation(std::string("'H' ") + stateName());
      sendByte(kStatusSelection);
      return;
    }
    if (opt.answerToEraseSelect) {
      fault("answer to 'H': " + describe(*opt.answerToEraseSelect));
      answer(*opt.answerToEraseSelect);
      if (opt.answerToEraseSelect->silent || opt.answerToEraseSelect->status != kAck) return;
    } else {
      sendByte(kAck);
    }
    loader = LoaderState::Erasing;
    setPhase(Phase::EraseSelected);
  }

  // Collects the rest of a frame; nothing (and a violation) if it stays incomplete.
  bool collect(std::vector<std::uint8_t>& frame, std::size_t length, const char* what) {
    while (frame.size() < length) {
      const auto b = nextByteWithin(opt.frameTimeoutMs);
      if (!b) {
        update([](SimulatorReport& r) { ++r.frames.incompleteFrames; });
        violation(std::string("incomplete ") + what + ": " + std::to_string(frame.size()) +
                  " byte(s) " + hexBytes(frame) + ", then nothing for " +
                  std::to_string(opt.frameTimeoutMs) + " ms");
        return false;
      }
      frame.push_back(*b);
    }
    return true;
  }

  void onErase() {
    std::vector<std::uint8_t> frame{kEraseBlock};
    if (!collect(frame, 4, "erase frame")) return;
    if (!frameSumIsZero(frame)) {
      update([](SimulatorReport& r) { ++r.frames.badChecksums; });
      violation("erase frame " + hexBytes(frame) + ": bad checksum");
      sendByte(kStatusSumCheck);
      return;
    }
    if (frame[1] != kEraseLength) {
      violation("erase frame " + hexBytes(frame) + ": length byte is not 01");
      sendByte(kStatusDataLength);
      return;
    }
    if (frame[2] == kEndOfErasure) return onEraseEnd();
    const int block = frame[2];
    atPoint({FaultEvent::EraseBlock, block});
    if (loader != LoaderState::Erasing) {
      violation("erase of block " + std::to_string(block) + " " + stateName());
      sendByte(kStatusSelection);
      return;
    }
    if (block != nextBlock || block >= static_cast<int>(flashBlockSizes.size())) {
      violation("erase of block " + std::to_string(block) + " out of order: expected block " +
                std::to_string(nextBlock));
      sendByte(kStatusBlockNumber);
      return;
    }
    if (block == opt.faultBlock) {
      fault("answer to the erase of block " + std::to_string(block) + ": " +
            describe(opt.answerToFaultBlock));
      if (opt.answerToFaultBlock.silent || opt.answerToFaultBlock.status != kAck) {
        answer(opt.answerToFaultBlock);
        return;
      }
    }
    waitMs(opt.eraseMsPerBlock);
    sendByte(kAck);
    erasedBytes += flashBlockSizes[static_cast<std::size_t>(block)];
    ++nextBlock;
    update([&](SimulatorReport& r) {
      ++r.frames.eraseBlocks;
      r.erasedBlocks.push_back(block);
    });
    setPhase(Phase::Erasing);
  }

  void onEraseEnd() {
    update([](SimulatorReport& r) { ++r.frames.eraseEnd; });
    atPoint({FaultEvent::EraseEnd, 0});
    if (loader != LoaderState::Erasing) {
      violation(std::string("end of erasure ") + stateName());
      sendByte(kStatusSelection);
      return;
    }
    if (opt.answerToEraseEnd) {
      fault("answer to the end of erasure: " + describe(*opt.answerToEraseEnd));
      answer(*opt.answerToEraseEnd);
      if (opt.answerToEraseEnd->silent || opt.answerToEraseEnd->status != kAck) return;
    } else {
      sendByte(kAck);
    }
    loader = LoaderState::EraseEnded;
    setPhase(Phase::EraseEnded);
  }

  void onProgramSelect() {
    update([](SimulatorReport& r) { ++r.frames.programSelect; });
    atPoint({FaultEvent::ProgramSelect, 0});
    if (loader != LoaderState::EraseEnded) {
      violation(std::string("'C' ") + stateName());
      sendByte(kStatusSelection);
      return;
    }
    if (opt.answerToProgramSelect) {
      fault("answer to 'C': " + describe(*opt.answerToProgramSelect));
      answer(*opt.answerToProgramSelect);
      if (opt.answerToProgramSelect->silent || opt.answerToProgramSelect->status != kAck) return;
    } else {
      sendByte(kAck);
    }
    loader = LoaderState::Programming;
    setPhase(Phase::ProgramSelected);
  }

  // 'P' + 132 bytes + sum, or 'P' + 4 bytes + sum. The frame carries no length: six bytes that sum
  // to zero followed by a quiet line are a short packet; otherwise the frame runs to 134 bytes.
  void onProgram() {
    std::vector<std::uint8_t> frame{kProgram};
    if (!collect(frame, kShortPacketData + 2, "data packet")) return;
    bool isShort = false;
    if (frameSumIsZero(frame)) {
      if (rx.empty()) pump(Clock::now() + std::chrono::milliseconds(opt.shortPacketGapMs), true);
      isShort = rx.empty();
    }
    if (!isShort && !collect(frame, kFullPacketData + 2, "data packet")) return;
    const int index = packetsSeen++;
    update([&](SimulatorReport& r) { ++(isShort ? r.frames.shortPackets : r.frames.packets); });
    atPoint({FaultEvent::Packet, index});
    const std::string name = "data packet " + std::to_string(index);
    if (!frameSumIsZero(frame)) {
      update([](SimulatorReport& r) { ++r.frames.badChecksums; });
      violation(name + ": bad checksum (" + hexBytes(frame) + ")");
      sendByte(kStatusSumCheck);
      return;
    }
    if (loader != LoaderState::Programming) {
      violation(name + " " + stateName() + ": data before programming was selected");
      sendByte(kStatusSelection);
      return;
    }
    const std::size_t dataSize = frame.size() - 2;
    std::size_t offset = 0;
    {
      std::lock_guard lock(mutex);
      offset = current.programmed.size();
    }
    if (offset + dataSize > erasedBytes) {
      violation(name + ": bytes " + std::to_string(offset) + " to " +
                std::to_string(offset + dataSize - 1) + " lie beyond the erased blocks (" +
                std::to_string(erasedBytes) + " bytes)");
      sendByte(kStatusAddress);
      return;
    }
    if (index == opt.faultPacket) {
      fault("answer to data packet " + std::to_string(index) + ": " +
            describe(opt.answerToFaultPacket));
      if (opt.answerToFaultPacket.silent || opt.answerToFaultPacket.status != kAck) {
        answer(opt.answerToFaultPacket);
        return;
      }
    }
    update([&](SimulatorReport& r) {
      r.programmed.insert(r.programmed.end(), frame.begin() + 1, frame.end() - 1);
    });
    waitMs(opt.programMsPerPacket);
    sendByte(kAck);
    setPhase(Phase::Programming);
  }
};

// --- the public face
// -------------------------------------------------------------------------------

ModemSimulator::ModemSimulator(SimulatorOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  if (::pipe2(state_->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw SimulatorError(std::string("pipe2: ") + std::strerror(errno));
  auto& opt = state_->opt;
  if (!opt.expectedPayload && opt.expectEmbeddedPayload) opt.expectedPayload = embeddedPayload();
  state_->resetModem(0);
}

ModemSimulator::~ModemSimulator() {
  stop();
  if (!state_->publishedEntry.empty()) {
    std::error_code ec;
    if (fs::read_symlink(state_->publishedEntry, ec) == state_->slavePath)
      fs::remove(state_->publishedEntry, ec);
  }
  for (int& fd : state_->wakePipe)
    if (fd >= 0) ::close(fd);
}

const std::string& ModemSimulator::slavePath() const { return state_->slavePath; }

void ModemSimulator::publishAsCom(int comNumber) {
  if (comNumber < 1) throw SimulatorError("COM numbers start at 1");
  const fs::path folder = platform::portsFolder();
  std::string error;
  if (!platform::createPortsFolder(error)) throw SimulatorError(error);
  std::error_code ec;
  const fs::path entry = folder / ("COM" + std::to_string(comNumber));
  const auto status = fs::symlink_status(entry, ec);
  if (fs::exists(status) && !fs::is_symlink(status))
    throw SimulatorError(entry.string() + " exists and is not a symlink");
  // A fresh link under a private name, renamed over the entry, so that the tool never sees a gap.
  const fs::path temporary =
      folder / (".COM" + std::to_string(comNumber) + "." + std::to_string(::getpid()) + "." +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  fs::remove(temporary, ec);
  fs::create_symlink(state_->slavePath, temporary, ec);
  if (ec) throw SimulatorError("cannot create " + temporary.string() + ": " + ec.message());
  fs::rename(temporary, entry, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw SimulatorError("cannot publish " + entry.string());
  }
  if (!state_->publishedEntry.empty() && state_->publishedEntry != entry.string()) {
    if (fs::read_symlink(state_->publishedEntry, ec) == state_->slavePath)
      fs::remove(state_->publishedEntry, ec);
  }
  state_->publishedEntry = entry.string();
  state_->update([&](SimulatorReport& r) {
    state_->comNumber = comNumber;  // read by the simulator thread at the start of each run
    r.comNumber = comNumber;
  });
}

std::string ModemSimulator::publishedEntry() const { return state_->publishedEntry; }

void ModemSimulator::start() {
  if (state_->thread.joinable() || state_->stopRequested) return;
  state_->thread = std::thread([s = state_.get()] { s->threadMain(); });
}

bool ModemSimulator::waitUntilDone(int timeoutMs) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state_->isDone; });
}

bool ModemSimulator::waitForRuns(int count, int timeoutMs) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<int>(state_->finished.size()) >= count || state_->isDone;
  }) && static_cast<int>(state_->finished.size()) >= count;
}

void ModemSimulator::stop() {
  state_->stopRequested = true;
  const char wake = 1;
  if (state_->wakePipe[1] >= 0) {
    [[maybe_unused]] const auto n = ::write(state_->wakePipe[1], &wake, 1);
  }
  if (state_->thread.joinable()) state_->thread.join();
  {
    std::lock_guard lock(state_->mutex);
    state_->isDone = true;
  }
  state_->changed.notify_all();
}

bool ModemSimulator::done() const {
  std::lock_guard lock(state_->mutex);
  return state_->isDone;
}

SimulatorReport ModemSimulator::report() const {
  std::lock_guard lock(state_->mutex);
  SimulatorReport copy = state_->current;
  if (!copy.ended) state_->fillImageCheck(copy);
  return copy;
}

std::vector<SimulatorReport> ModemSimulator::finishedRuns() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

std::string ModemSimulator::reportJson() const { return toJson(report()); }
std::string ModemSimulator::reportText() const { return toText(report()); }

}  // namespace r7k::sim
