#pragma once
#include <ctime>

namespace r7k::platform {

// The local calendar time of `when`, safe to call from any thread; false when it has none.
bool localTime(std::time_t when, std::tm& local);

}  // namespace r7k::platform
