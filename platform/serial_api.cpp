/*
 * Holds the installed SerialApi: serialApi() returns it, or the native implementation while the
 * pointer is null; each ScopedSerialApi swaps itself in and restores the earlier pointer when it
 * ends.
 */
#include "platform/serial_api.h"

#include <atomic>

namespace r7k::platform {
namespace {
std::atomic<SerialApi*> installed{nullptr};
}  // namespace

SerialApi& serialApi() {
  SerialApi* api = installed.load(std::memory_order_acquire);
  return api != nullptr ? *api : nativeSerialApi();
}

ScopedSerialApi::ScopedSerialApi(SerialApi& api)
    : previous_(installed.exchange(&api, std::memory_order_acq_rel)) {}

ScopedSerialApi::~ScopedSerialApi() { installed.store(previous_, std::memory_order_release); }

}  // namespace r7k::platform
