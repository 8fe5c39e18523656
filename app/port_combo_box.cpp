#include "app/port_combo_box.h"

#include <QPalette>

#include "platform/port_names.h"

namespace r7k::app {

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  addItem(QStringLiteral("Select port"));
  for (int n = 1; n <= kHighestPort; ++n) addItem(QStringLiteral("COM%1").arg(n));
  refreshDeviceTips();
}

void TPortComboBox::refreshDeviceTips() {
  const QString folder = QString::fromStdString(platform::portsFolder());
  for (const platform::ComPortEntry& entry : platform::listComPorts(kHighestPort)) {
    const QString com = QStringLiteral("COM%1").arg(entry.comNumber);
    QString tip;
    if (entry.device.empty())
      tip = QStringLiteral("%1 reaches no device on this system").arg(com);
    else if (entry.fromPortsFolder)
      tip = QStringLiteral("%1 reaches %2 (link %1 in %3)")
                .arg(com, QString::fromStdString(entry.device), folder);
    else
      tip = QStringLiteral("%1 reaches %2").arg(com, QString::fromStdString(entry.device));
    if (!entry.device.empty() && !entry.present) tip += QStringLiteral(", which is not present");
    setItemData(entry.comNumber, tip, Qt::ToolTipRole);
    // Grey, yet still selectable: the number reaches no device now.
    setItemData(
        entry.comNumber,
        entry.present ? QVariant() : QVariant(palette().color(QPalette::Disabled, QPalette::Text)),
        Qt::ForegroundRole);
  }
}

void TPortComboBox::showPopup() {
  refreshDeviceTips();
  QComboBox::showPopup();
}

}  // namespace r7k::app
