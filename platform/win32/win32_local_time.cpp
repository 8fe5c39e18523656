/*
 * Converts a time_t into local broken-down time with the C runtime's localtime_s.
 */
#include <time.h>

#include "platform/local_time.h"

namespace r7k::platform {

// localtime_s returns zero on success, so any error code becomes false.
bool localTime(std::time_t when, std::tm& local) { return ::localtime_s(&local, &when) == 0; }

}  // namespace r7k::platform
