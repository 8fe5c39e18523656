#pragma once
#include <QComboBox>

#include "dialog/dialog_texts.h"

namespace r7k::app {

// The port selector: "Select port" and "COM1" ... "COM16", so that an item's index is its port
// number. Each COM item's tooltip tells which device that number reaches on this system (the
// ports folder entry or the n-th present serial device) and whether another program has it open
// (and which); a COM item that reaches no device now is shown in grey (still selectable). Tips and
// colours are brought up to date whenever the list opens, since adapters and the programs that
// hold them come and go.
class TPortComboBox : public QComboBox {
 public:
  static constexpr int kHighestPort = dialog::kHighestPort;

  explicit TPortComboBox(QWidget* parent);

  // Rewrites the COM items' tooltips from the devices present now.
  void refreshDeviceTips();

  void showPopup() override;
};

}  // namespace r7k::app
