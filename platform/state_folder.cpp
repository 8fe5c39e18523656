/*
 * Lets one scope replace the state folder: ScopedStateFolder points a process-wide atomic at its
 * own copy of the folder and restores the earlier pointer on destruction; stateFolder() reads that
 * pointer, else asks the native backend.
 */
#include "platform/state_folder.h"

#include <atomic>

namespace r7k::platform {
namespace {
std::atomic<const std::string*> replacement{nullptr};
}  // namespace

std::string stateFolder() {
  const std::string* folder = replacement.load(std::memory_order_acquire);
  return folder != nullptr ? *folder : nativeStateFolder();
}

ScopedStateFolder::ScopedStateFolder(std::string folder) : folder_(std::move(folder)) {
  previous_ = replacement.exchange(&folder_, std::memory_order_acq_rel);
}

ScopedStateFolder::~ScopedStateFolder() { replacement.store(previous_, std::memory_order_release); }

}  // namespace r7k::platform
