/*
 * Turns a port trouble and its holders into one sentence for the user, and keeps each thread's
 * last trouble in a slot of its own.
 */
#include "platform/port_use.h"

#include <utility>

namespace r7k::platform {
namespace {
// Thread-local, so runs on different threads never overwrite each other's trouble.
thread_local PortTrouble lastTrouble;
}  // namespace

std::string describeHolders(const std::vector<PortHolder>& holders) {
  std::string text;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    // The last pair is joined by " and ", the others by ", ": three holders give "a (pid 1), b
    // (pid 2) and c (pid 3)"; a single holder gets no separator.
    if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
    const PortHolder& holder = holders[i];
    text += (holder.name.empty() ? std::string("a process") : holder.name) + " (pid " +
            std::to_string(holder.pid) + ")";
  }
  return text;
}

std::string describePortTrouble(const PortTrouble& trouble) {
  const std::string& device = trouble.device;
  switch (trouble.kind) {
    case PortTroubleKind::None:
      return {};
    case PortTroubleKind::Missing:
      return device + " does not exist";
    case PortTroubleKind::InUse:
      if (trouble.holders.empty()) return device + " is in use by another program";
      return device + " is in use by " + describeHolders(trouble.holders);
    case PortTroubleKind::PermissionDenied: {
      // An empty group falls back to dialout, in both the sentence and the suggested command.
      const std::string group = trouble.group.empty() ? "dialout" : trouble.group;
      return "permission denied on " + device + ": members of the group " + group +
             " may open it; join it with 'sudo usermod -aG " + group + " $USER', then log in again";
    }
    case PortTroubleKind::Disappeared:
      // This sentence names no device, even when one is set.
      return "the device disappeared: was the cable or adapter unplugged?";
    case PortTroubleKind::Other:
      return "cannot open " + device + ": " + trouble.systemText;
  }
  // Reached only for a kind value outside the listed enumerators.
  return {};
}

const PortTrouble& lastPortTrouble() { return lastTrouble; }

void setLastPortTrouble(PortTrouble trouble) { lastTrouble = std::move(trouble); }

}  // namespace r7k::platform
