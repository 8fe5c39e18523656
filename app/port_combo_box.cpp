#include "app/port_combo_box.h"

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
    setItemData(entry.comNumber, tip, Qt::ToolTipRole);
  }
}

void TPortComboBox::showPopup() {
  refreshDeviceTips();
  QComboBox::showPopup();
}

}  // namespace r7k::app
