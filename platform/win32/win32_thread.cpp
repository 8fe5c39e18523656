#include <pthread.h>
#include <windows.h>

#include "platform/thread.h"

namespace r7k::platform {

// std::thread of mingw-w64's POSIX thread model wraps a winpthreads thread; its Windows handle
// takes the priority.
void Thread::SetPriorityHighest() {
  ::SetThreadPriority(pthread_gethandle(thread_.native_handle()), THREAD_PRIORITY_HIGHEST);
}

}  // namespace r7k::platform
