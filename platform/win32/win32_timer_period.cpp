#include "platform/timer_period.h"

// <timeapi.h> needs the types of <windows.h> before it.
#include <windows.h>
// (kept apart: it must follow <windows.h>)
#include <timeapi.h>

namespace r7k::platform {

namespace {
constexpr UINT kPeriodMs = 1;

// From Windows 11 on, the system may ignore a process's timer period while none of its windows is
// visible (minimised or covered). SetProcessInformation with ProcessPowerThrottling, the control
// bit PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION and that bit clear in the state mask asks
// it to keep honouring the period. The function is looked up at run time: systems before Windows
// 8 (and Wine builds) that lack it, or that do not know the class, just leave the default.
void keepPeriodWhileHidden() {
  using SetProcessInformationFunction =
      BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  const auto setProcessInformation = reinterpret_cast<SetProcessInformationFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetProcessInformation")));
  if (setProcessInformation == nullptr) return;
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
  state.StateMask = 0;
  setProcessInformation(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

FineTimerPeriod::FineTimerPeriod() {
  keepPeriodWhileHidden();
  granted_ = ::timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR;
}

FineTimerPeriod::~FineTimerPeriod() {
  if (granted_) ::timeEndPeriod(kPeriodMs);
}

}  // namespace r7k::platform
