// On Windows the worker's request for the highest priority reaches the system's thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "platform/thread.h"

namespace r7k::platform {
namespace {

class PriorityProbe : public Thread {
 public:
  ~PriorityProbe() override { terminateAndWait(); }
  std::atomic<int> priority = THREAD_PRIORITY_ERROR_RETURN;

 protected:
  void Execute() override { priority = ::GetThreadPriority(::GetCurrentThread()); }
};

TEST(ThreadPriority, HighestReachesTheSystemThread) {
  PriorityProbe probe;
  probe.SetPriorityHighest();
  probe.Resume();
  probe.WaitFor();
  EXPECT_EQ(probe.priority.load(), THREAD_PRIORITY_HIGHEST);
}

TEST(ThreadPriority, NormalUnlessAsked) {
  PriorityProbe probe;
  probe.Resume();
  probe.WaitFor();
  EXPECT_EQ(probe.priority.load(), THREAD_PRIORITY_NORMAL);
}

}  // namespace
}  // namespace r7k::platform
