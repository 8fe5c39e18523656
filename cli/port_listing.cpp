#include "cli/port_listing.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/port_names.h"

namespace r7k::cli {
namespace {

// What the user must do to be allowed to open a device.
std::string permissionAdvice(const ListedPort& port) {
  return platform::describePortTrouble(
      {platform::PortTroubleKind::PermissionDenied, port.device, {}, port.details.group, {}});
}

std::string adapterText(const platform::PortDetails& details) {
  std::string text;
  if (details.usb) {
    const platform::UsbAdapter& usb = *details.usb;
    text = "USB adapter " + usb.vendorId + ":" + usb.productId;
    if (!usb.serialNumber.empty()) text += ", serial number " + usb.serialNumber;
    std::string name = usb.manufacturer;
    if (!usb.product.empty()) name += (name.empty() ? "" : " ") + usb.product;
    if (!name.empty()) text += ", " + name;
  }
  if (!details.driver.empty()) text += (text.empty() ? "" : ", ") + ("driver " + details.driver);
  // The program asks for low latency while it has the port; a timer shown above 1 ms here is the
  // adapter's own setting between runs.
  if (details.latencyTimerMs)
    text += (text.empty() ? "" : ", ") +
            ("latency timer " + std::to_string(*details.latencyTimerMs) + " ms");
  return text;
}

}  // namespace

std::vector<ListedPort> portsToList(const std::vector<PortArgument>& only) {
  std::vector<ListedPort> ports;
  int highest = kHighestComNumber;
  if (!only.empty()) {
    highest = 0;
    for (const PortArgument& port : only) highest = std::max(highest, port.comNumber.value_or(0));
  }
  const auto entries = platform::listComPorts(highest);
  auto fromEntry = [](const platform::ComPortEntry& entry) {
    return ListedPort{"COM" + std::to_string(entry.comNumber),
                      entry.comNumber,
                      entry.device,
                      entry.fromPortsFolder,
                      false,
                      {}};
  };
  if (only.empty()) {
    for (const platform::ComPortEntry& entry : entries)
      if (!entry.device.empty()) ports.push_back(fromEntry(entry));
  } else {
    for (const PortArgument& port : only)
      ports.push_back(port.comNumber
                          ? fromEntry(entries[*port.comNumber - 1])
                          : ListedPort{port.devicePath, 0, port.devicePath, false, false, {}});
  }

  // A ports-folder entry is looked at through the link itself, which also resolves a target
  // given relative to the folder.
  const std::filesystem::path folder = platform::portsFolder();
  std::vector<std::string> devices;
  for (const ListedPort& port : ports)
    devices.push_back(port.fromPortsFolder ? (folder / port.label).string() : port.device);
  const auto details = platform::portDetails(devices);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ports[i].details = details[i];
    ports[i].pointsNowhere = !ports[i].device.empty() && !details[i].exists;
  }
  return ports;
}

std::string portListText(const std::string& portsFolder, const std::vector<ListedPort>& ports) {
  // Windows has no ports folder: COM numbers name their ports there.
  std::string text = portsFolder.empty() ? std::string() : "Ports folder: " + portsFolder + "\n";
  if (ports.empty()) return text + "No COM number reaches a serial device.\n";
  const std::string indent(8, ' ');
  for (const ListedPort& port : ports) {
    text += port.label;
    if (port.device != port.label) {
      text += std::string(port.label.size() < 7 ? 7 - port.label.size() : 0, ' ') + " ";
      text += port.device.empty() ? "reaches no device" : port.device;
    }
    text += std::string(port.fromPortsFolder ? "  (ports folder entry)" : "") + "\n";
    if (port.device.empty()) continue;
    if (port.pointsNowhere) {
      text += indent + (port.fromPortsFolder ? "the link points nowhere: " : "") + port.device +
              " does not exist\n";
      continue;
    }
    if (const std::string adapter = adapterText(port.details); !adapter.empty())
      text += indent + adapter + "\n";
    text += indent +
            (port.details.holders.empty()
                 ? std::string("not in use")
                 : "in use by " + platform::describeHolders(port.details.holders)) +
            (port.details.mayOpen ? "; you may open it\n" : "; you may not open it\n");
    if (!port.details.mayOpen) text += indent + permissionAdvice(port) + "\n";
  }
  return text;
}

std::string portListJson(const std::string& portsFolder, const std::vector<ListedPort>& ports) {
  using Json = nlohmann::ordered_json;
  auto textOrNull = [](const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
  };
  Json list = Json::array();
  for (const ListedPort& port : ports) {
    const platform::PortDetails& details = port.details;
    Json usb = nullptr;
    if (details.usb)
      usb = {{"vendorId", details.usb->vendorId},
             {"productId", details.usb->productId},
             {"serialNumber", details.usb->serialNumber},
             {"manufacturer", details.usb->manufacturer},
             {"product", details.usb->product}};
    Json holders = Json::array();
    for (const auto& holder : details.holders)
      holders.push_back({{"pid", holder.pid}, {"name", holder.name}});
    list.push_back({{"label", port.label},
                    {"comNumber", port.comNumber ? Json(port.comNumber) : Json(nullptr)},
                    {"device", textOrNull(port.device)},
                    {"fromPortsFolder", port.fromPortsFolder},
                    {"exists", details.exists},
                    {"pointsNowhere", port.pointsNowhere},
                    {"usb", std::move(usb)},
                    {"latencyTimerMs", details.latencyTimerMs ? Json(*details.latencyTimerMs)
                                                              : Json(nullptr)},
                    {"driver", textOrNull(details.driver)},
                    {"inUse", !details.holders.empty()},
                    {"holders", std::move(holders)},
                    {"mayOpen", details.mayOpen}});
  }
  const Json json = {{"portsFolder", portsFolder}, {"ports", std::move(list)}};
  // Names are shown as text: UTF-8 stays as it is (written as \uXXXX, so the output is ASCII),
  // and a byte that is not part of valid UTF-8 (a process or device name may hold any bytes)
  // becomes U+FFFD instead of making the output invalid JSON.
  return json.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

}  // namespace r7k::cli
