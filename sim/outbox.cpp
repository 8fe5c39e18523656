#include "sim/outbox.h"

#include <algorithm>
#include <utility>

namespace r7k::sim {
namespace {

// A pty that takes no more (the tool is not reading) is tried again after this.
constexpr std::chrono::milliseconds kRetry(1);

}  // namespace

void Outbox::reset(Clock::time_point runStart, std::chrono::nanoseconds tick) {
  queue_.clear();
  held_.clear();
  txFree_ = inOrderDue_ = Clock::time_point{};
  runStart_ = runStart;
  tick_ = tick;
}

Outbox::Scheduled Outbox::sendInOrder(Clock::time_point notBefore, Bytes bytes,
                                      std::uint32_t speed) {
  inOrderDue_ = std::max(notBefore, inOrderDue_);
  return insert({inOrderDue_, std::move(bytes), speed});
}

Outbox::Scheduled Outbox::sendAt(Clock::time_point due, Bytes bytes, std::uint32_t speed) {
  return insert({due, std::move(bytes), speed});
}

Outbox::Scheduled Outbox::insert(Piece piece) {
  piece.id = nextId_++;
  const Scheduled scheduled{piece.due, piece.id};
  auto at = std::upper_bound(queue_.begin(), queue_.end(), piece.due,
                             [](Clock::time_point due, const Piece& p) { return due < p.due; });
  // A piece on the wire is never interrupted.
  if (at == queue_.begin() && !queue_.empty() && queue_.front().begun) ++at;
  queue_.insert(at, std::move(piece));
  return scheduled;
}

bool Outbox::pending(std::uint64_t id) const {
  return std::any_of(queue_.begin(), queue_.end(), [&](const Piece& p) { return p.id == id; });
}

bool Outbox::owes(Clock::time_point moment) const {
  return !held_.empty() || (!queue_.empty() && queue_.front().due <= moment);
}

Outbox::Clock::time_point Outbox::nextTick(Clock::time_point moment) const {
  if (moment <= runStart_) return runStart_;
  const auto ticks = (moment - runStart_ + tick_ - std::chrono::nanoseconds(1)) / tick_;
  return runStart_ + ticks * tick_;
}

Outbox::Clock::time_point Outbox::nextEvent() const {
  auto next = Clock::time_point::max();
  if (!queue_.empty()) {
    const Piece& p = queue_.front();
    next = p.begun ? std::max(p.due, txFree_) + p.perByte : p.due;
  }
  if (!held_.empty()) next = std::min(next, held_.front().tick);
  return next;
}

Outbox::Clock::time_point Outbox::flush(Line& line) {
  for (;;) {
    const auto now = Clock::now();
    // 1. The UART: the first piece's next byte, once its time has come and the wire allows.
    if (!queue_.empty()) {
      Piece& p = queue_.front();
      if (!p.begun && p.due <= now) {
        p.perByte = line.begin(p.speed, p.bytes);
        p.begun = true;
      }
      const auto onWire = std::max(p.due, txFree_) + p.perByte;
      if (p.begun && onWire <= now) {
        // Paced bytes go one at a time; without pacing the rest of the piece goes at once.
        const std::size_t count = p.perByte.count() > 0 ? 1 : p.bytes.size() - p.next;
        std::size_t taken = count;
        if (tick_.count() > 0) {
          const auto tick = nextTick(onWire);
          for (std::size_t i = 0; i < count; ++i) held_.push_back({tick, p.bytes[p.next + i]});
        } else {
          taken = line.deliver({p.bytes.data() + p.next, count});
        }
        p.next += taken;
        // From the moment the byte really left: a late thread never crams bytes together.
        if (taken > 0) txFree_ = std::max(onWire, now);
        if (p.next == p.bytes.size()) queue_.pop_front();
        if (taken < count) return now + kRetry;
        continue;
      }
    }
    // 2. The adapter: every byte its latency timer has released, in one write.
    std::size_t ready = 0;
    while (ready < held_.size() && held_[ready].tick <= now) ++ready;
    if (ready > 0) {
      Bytes out;
      out.reserve(ready);
      for (std::size_t i = 0; i < ready; ++i) out.push_back(held_[i].value);
      const std::size_t taken = line.deliver(out);
      held_.erase(held_.begin(), held_.begin() + static_cast<long>(taken));
      if (taken < ready) return now + kRetry;
    }
    return nextEvent();
  }
}

}  // namespace r7k::sim
