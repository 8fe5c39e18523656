#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace r7k::sim {

// The modem's bytes on their way to the tool (internal to the simulator). The modem schedules
// bytes for a moment and goes on with its work; the bytes then leave its UART one after another at
// the wire's pace and, with a latency timer, wait in the tool's USB adapter for the timer's next
// tick. Only bookkeeping: the line behind it checks speeds and writes to the pty.
//
// The modem's own output (answers, reply, noise) keeps its order: a piece never goes out before
// one scheduled earlier, however late that one is. Bytes scheduled for a fixed moment (a stray
// byte) stand outside that order and pass later output that falls due after them.
class Outbox {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<std::uint8_t>;

  // What the outbox needs from the line.
  class Line {
   public:
    virtual ~Line() = default;
    // A piece's first byte goes onto the wire: returns the wire time of one byte at the modem's
    // speed `speed` (0 = the speed of the tool's line, or kSpeedWhenSent); may turn the bytes into
    // noise.
    virtual std::chrono::nanoseconds begin(std::uint32_t speed, Bytes& bytes) = 0;
    // Hands bytes to the tool; returns how many the pty took.
    virtual std::size_t deliver(std::span<const std::uint8_t> bytes) = 0;
  };

  // A piece's speed: the modem's speed at the moment it goes out rather than when it was sent.
  static constexpr std::uint32_t kSpeedWhenSent = 0xFFFFFFFF;

  struct Scheduled {
    Clock::time_point due;
    std::uint64_t id = 0;
  };

  // Drops everything pending (a run ended) and starts the latency timer's ticks at `runStart`;
  // `tick` 0 = no latency timer.
  void reset(Clock::time_point runStart, std::chrono::nanoseconds tick);

  // The modem's own output: not before `notBefore` nor before anything it sent earlier.
  Scheduled sendInOrder(Clock::time_point notBefore, Bytes bytes, std::uint32_t speed);
  // Bytes due at `due` whatever else is pending.
  Scheduled sendAt(Clock::time_point due, Bytes bytes, std::uint32_t speed);

  // True while piece `id` has not wholly left the UART.
  bool pending(std::uint64_t id) const;
  // True while a byte due by `moment` has not reached the tool.
  bool owes(Clock::time_point moment) const;
  bool idle() const { return queue_.empty() && held_.empty(); }

  // Passes on everything whose time has come; returns when the next byte falls due
  // (Clock::time_point::max() when nothing is pending).
  Clock::time_point flush(Line& line);

 private:
  struct Piece {
    Clock::time_point due;
    Bytes bytes;
    std::uint32_t speed = 0;  // the modem's speed when it sent them; 0 = the line's
    std::uint64_t id = 0;
    bool begun = false;
    std::chrono::nanoseconds perByte{0};
    std::size_t next = 0;  // bytes already through the UART
  };
  struct HeldByte {
    Clock::time_point tick;  // when the adapter hands it over
    std::uint8_t value;
  };

  Scheduled insert(Piece piece);
  Clock::time_point nextTick(Clock::time_point moment) const;
  Clock::time_point nextEvent() const;

  std::deque<Piece> queue_;         // by due time; equal times keep their order
  std::deque<HeldByte> held_;       // through the UART, waiting for the latency timer
  Clock::time_point txFree_{};      // when the UART's last byte ended
  Clock::time_point inOrderDue_{};  // due time of the modem's latest in-order piece
  Clock::time_point runStart_{};
  std::chrono::nanoseconds tick_{0};
  std::uint64_t nextId_ = 1;
};

}  // namespace r7k::sim
