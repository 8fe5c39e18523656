/*
 * The worker starts at construction and waits in run until Resume sends it to Execute or
 * terminateAndWait abandons it. Either way markFinished sets the finished flag and calls the
 * finish callback under the same mutex that notifyWhenFinished takes, so a callback replaced there
 * is no longer running.
 */
#include "platform/thread.h"

#include <utility>

namespace r7k::platform {

Thread::Thread() : thread_([this] { run(); }) {}

Thread::~Thread() { terminateAndWait(); }

void Thread::terminateAndWait() {
  Terminate();
  {
    std::lock_guard lock(mutex_);
    // A never-resumed thread becomes abandoned so that run skips Execute; otherwise WaitFor would
    // block forever.
    if (state_ == State::suspended) state_ = State::abandoned;
  }
  released_.notify_all();
  WaitFor();
}

void Thread::run() {
  std::unique_lock lock(mutex_);
  // The predicate also covers a notify sent before the worker reached the wait.
  released_.wait(lock, [this] { return state_ != State::suspended; });
  if (state_ == State::abandoned) {
    lock.unlock();
    markFinished();
    return;
  }
  lock.unlock();
  Execute();
  markFinished();
}

void Thread::markFinished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  if (whenFinished_) whenFinished_();
}

bool Thread::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Thread::notifyWhenFinished(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  whenFinished_ = std::move(callback);
  if (finished_ && whenFinished_) whenFinished_();
}

void Thread::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::suspended) return;
    state_ = State::running;
  }
  released_.notify_all();
}

bool Thread::Suspended() const {
  std::lock_guard lock(mutex_);
  return state_ == State::suspended;
}

void Thread::Terminate() { terminated_.store(true); }

bool Thread::Terminated() const { return terminated_.load(); }

void Thread::WaitFor() {
  // Joining from the worker itself would throw, so such a call returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace r7k::platform
