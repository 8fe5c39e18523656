/*
 * Holds one process-wide pointer to the installed ports folder, null when none is installed; each
 * ScopedPortsFolder installs its own string and restores the earlier pointer on destruction, so
 * scopes nest.
 */
#include <atomic>

#include "platform/port_names.h"

namespace r7k::platform {
namespace {

std::atomic<const std::string*> installed{nullptr};

}  // namespace

ScopedPortsFolder::ScopedPortsFolder(std::string folder)
    : folder_(std::move(folder)),
      previous_(installed.exchange(&folder_, std::memory_order_acq_rel)) {}

ScopedPortsFolder::~ScopedPortsFolder() { installed.store(previous_, std::memory_order_release); }

const std::string* installedPortsFolder() { return installed.load(std::memory_order_acquire); }

}  // namespace r7k::platform
