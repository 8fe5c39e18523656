// The thread class of the run's worker: created suspended, finished once its body has returned,
// and the finish notification that lets a waiting GUI thread wake on the end.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace r7k::platform {
namespace {

// A body that runs until the test lets it end.
class GatedThread : public Thread {
 public:
  ~GatedThread() override {
    open();
    terminateAndWait();
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  std::atomic<bool> ran = false;

 protected:
  void Execute() override {
    ran = true;
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = false;
};

TEST(Thread, FinishedOnlyOnceTheBodyHasReturned) {
  GatedThread thread;
  EXPECT_TRUE(thread.Suspended());
  EXPECT_FALSE(thread.Finished());
  thread.SetPriorityHighest();  // before the start, as the dialog asks it
  thread.Resume();
  EXPECT_FALSE(thread.Finished());

  std::mutex mutex;
  std::condition_variable ended;
  int calls = 0;
  thread.notifyWhenFinished([&] {
    std::lock_guard lock(mutex);
    ++calls;
    ended.notify_all();
  });
  thread.open();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }));
  }
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.ran.load());
  thread.WaitFor();
  EXPECT_EQ(calls, 1);

  // Asked after the end, the notification comes at once, on the asking thread.
  bool atOnce = false;
  thread.notifyWhenFinished([&] { atOnce = true; });
  EXPECT_TRUE(atOnce);
}

}  // namespace
}  // namespace r7k::platform
