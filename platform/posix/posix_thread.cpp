#include "platform/thread.h"

namespace r7k::platform {

// SCHED_OTHER, the default policy, has the one static priority 0: a higher place would need a
// real-time policy and the privilege for it, which a flashing run neither needs nor asks for.
void Thread::SetPriorityHighest() {}

}  // namespace r7k::platform
