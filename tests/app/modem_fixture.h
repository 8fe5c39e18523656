#pragma once
#include <QTemporaryDir>
#include <memory>

#include "sim/modem_simulator.h"

// A private ports folder for the test process (R7K_PORTS_DIR), so COM numbers reach only the
// simulators the test publishes there.
class PrivatePortsFolder {
 public:
  PrivatePortsFolder();
  bool isValid() const { return dir_.isValid(); }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// A simulated modem published as COM`comNumber` and started.
std::unique_ptr<r7k::sim::ModemSimulator> startModem(int comNumber,
                                                     r7k::sim::SimulatorOptions options = {});
