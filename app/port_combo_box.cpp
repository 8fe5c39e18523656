/*
 * Builds the port list so that an item's index is its COM number, and keeps the COM items'
 * tooltips and colours current. refreshDeviceTips asks the platform layer for the COM entries up
 * to kHighestPort and for the details of their devices. For each entry it writes a tip naming the
 * device, how the number reaches it and what stands in the way of its use, and greys the item when
 * no device is present. It runs at construction and each time the list opens.
 */
#include "app/port_combo_box.h"

#include <QPalette>
#include <string>
#include <vector>

#include "platform/port_names.h"
#include "platform/port_use.h"

namespace r7k::app {
namespace {

// What stands in the way of a run on the device, for its tooltip.
QString usageNote(const platform::PortDetails& details) {
  // A missing device ends the note at once; holders and permissions are not looked at.
  if (!details.exists) return QStringLiteral("; the device does not exist");
  QString note;
  if (!details.holders.empty())
    note += QStringLiteral("; in use by %1")
                .arg(QString::fromStdString(platform::describeHolders(details.holders)));
  if (!details.mayOpen) {
    // A PermissionDenied trouble is built only to borrow the platform's wording for a refused
    // open, naming the device and its group.
    platform::PortTrouble denied;
    denied.kind = platform::PortTroubleKind::PermissionDenied;
    denied.device = details.device;
    denied.group = details.group;
    note +=
        QStringLiteral("; %1").arg(QString::fromStdString(platform::describePortTrouble(denied)));
  }
  // Empty when nothing stands in the way, so the tip ends with the device name.
  return note;
}

}  // namespace

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  // Item 0 is the no-port entry, which puts COM n at index n.
  addItem(QString::fromLatin1(dialog::kNoPortItemText));
  for (int n = 1; n <= kHighestPort; ++n)
    addItem(QString::fromLatin1(dialog::kPortItemPrefix) + QString::number(n));
  refreshDeviceTips();
}

void TPortComboBox::refreshDeviceTips() {
  const QString folder = QString::fromStdString(platform::portsFolder());
  const auto entries = platform::listComPorts(kHighestPort);
  std::vector<std::string> devices;
  for (const platform::ComPortEntry& entry : entries) devices.push_back(entry.device);
  // details[i] is read for entries[i], so devices keeps the entries' order, empty names included.
  const auto details = platform::portDetails(devices);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const platform::ComPortEntry& entry = entries[i];
    const QString com = QStringLiteral("COM%1").arg(entry.comNumber);
    QString tip;
    if (entry.device.empty())
      tip = QStringLiteral("%1 reaches no device on this system").arg(com);
    else if (entry.fromPortsFolder)
      tip = QStringLiteral("%1 reaches %2 (link %1 in %3)")
                .arg(com, QString::fromStdString(entry.device), folder);
    else
      tip = QStringLiteral("%1 reaches %2").arg(com, QString::fromStdString(entry.device));
    // An entry with no device gets no suffix; one whose device is absent says so in place of the
    // usage note.
    if (!entry.device.empty() && !entry.present)
      tip += QStringLiteral(", which is not present");
    else if (!entry.device.empty())
      tip += usageNote(details[i]);
    // Items are addressed by comNumber, relying on index = port number; for a present entry the
    // null QVariant below clears an earlier grey.
    setItemData(entry.comNumber, tip, Qt::ToolTipRole);
    // Grey, yet still selectable: the number reaches no device now.
    setItemData(
        entry.comNumber,
        entry.present ? QVariant() : QVariant(palette().color(QPalette::Disabled, QPalette::Text)),
        Qt::ForegroundRole);
  }
}

void TPortComboBox::showPopup() {
  // Refreshing before the base class opens the list makes the tips as fresh as this click.
  refreshDeviceTips();
  QComboBox::showPopup();
}

}  // namespace r7k::app
