#pragma once
#include <optional>
#include <string>
#include <vector>

namespace r7k::platform {

// Who else uses a serial device, whether this user may open it, and what befell a port: the
// facts that the serial component's fixed notices leave out, for the front ends to tell.

// A process that has a device open or holds its lock file.
struct PortHolder {
  int pid = 0;
  std::string name;  // its command name; empty when the system does not tell
  bool operator==(const PortHolder&) const = default;
};

// "ModemManager (pid 812)", several joined with "and".
std::string describeHolders(const std::vector<PortHolder>& holders);

// Why a port could not be opened, or what became of it while open.
enum class PortTroubleKind {
  None,
  Missing,           // no such device
  InUse,             // another program has it open or holds its lock file
  PermissionDenied,  // this user may not open it
  Disappeared,       // it went away while open: adapter unplugged, line hung up
  Other,             // the system's own text says what
};

struct PortTrouble {
  PortTroubleKind kind = PortTroubleKind::None;
  std::string device;
  std::vector<PortHolder> holders;  // InUse: who, as far as the system shows
  std::string group;                // PermissionDenied: the group that may open the device
  std::string systemText;           // Other: the system's text for the error
};

// One sentence for the user, with the fix where there is one:
// "/dev/ttyACM0 is in use by ModemManager (pid 812)". Empty for None.
std::string describePortTrouble(const PortTrouble& trouble);

// The calling thread's last trouble with a port, kept like the last error: every attempt to open
// a port replaces it (None when the open worked), and an I/O call that finds the device gone sets
// Disappeared. A run's worker reads it after the run to tell what the result code cannot.
const PortTrouble& lastPortTrouble();
void setLastPortTrouble(PortTrouble trouble);

// The USB device behind a serial port.
struct UsbAdapter {
  std::string vendorId;  // four hex digits, as the device reports them
  std::string productId;
  std::string serialNumber;  // empty when the device has none
  std::string manufacturer;
  std::string product;
};

// What the port list shows about a device.
struct PortDetails {
  std::string device;
  bool exists = false;
  bool mayOpen = false;             // this user has read and write access
  std::string group;                // the group that may open it (empty when unknown)
  std::vector<PortHolder> holders;  // other processes with it open or holding its lock file
  std::optional<UsbAdapter> usb;
  std::string driver;  // the kernel driver behind the port; empty when unknown
  // The USB adapter's latency timer in ms, where its driver shows it (ftdi_sio on Linux).
  std::optional<int> latencyTimerMs;
};

// The details of each device, in the given order (one look at the system's processes for all).
std::vector<PortDetails> portDetails(const std::vector<std::string>& devices);

}  // namespace r7k::platform
