#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace r7k::platform {

// An operating-system thread that is created suspended and runs `Execute` once resumed. It carries
// a terminated flag that `Terminate` sets and the body polls. It never frees itself: its owner
// destroys it, and a derived class calls `terminateAndWait` in its own destructor so that
// `Execute` has returned before the derived part is gone.
//
// Creating the object creates the thread, so a failure to make one shows at construction
// (std::system_error) and not later at `Resume`.
class Thread {
 public:
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // The same as terminateAndWait.
  virtual ~Thread();

  // Lets a suspended thread run its body; does nothing once it runs.
  void Resume();
  bool Suspended() const;
  // Asks the body to end; it sees the flag at its next look.
  void Terminate();
  bool Terminated() const;
  // Blocks until the body has returned. A thread still suspended would be waited for without
  // end: resume it first, or use terminateAndWait. Never call it from the thread itself.
  void WaitFor();
  // True once the body has returned (or the thread ended without running it); WaitFor then
  // returns at once.
  bool Finished() const;
  // Asks the system to run this thread at the highest priority below time-critical (Windows'
  // THREAD_PRIORITY_HIGHEST). Linux's default scheduling policy has a single priority level, so
  // there the request is ignored.
  void SetPriorityHighest();
  // `callback` runs once the thread has finished: on this thread right away if it already has,
  // else on the ending thread itself. An empty callback removes one set before; once this returns,
  // a callback removed is no longer running. It must not call back into this object.
  void notifyWhenFinished(std::function<void()> callback);

 protected:
  Thread();
  virtual void Execute() = 0;
  // Sets the terminated flag, ends a thread that was never resumed without running its body and
  // waits until a running body has returned.
  void terminateAndWait();

 private:
  enum class State { suspended, running, abandoned };
  void run();
  void markFinished();

  mutable std::mutex mutex_;
  std::condition_variable released_;
  State state_ = State::suspended;
  std::atomic<bool> terminated_{false};
  bool finished_ = false;
  std::function<void()> whenFinished_;
  std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace r7k::platform
