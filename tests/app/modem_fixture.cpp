#include "modem_fixture.h"

PrivatePortsFolder::PrivatePortsFolder() {
  qputenv("R7K_PORTS_DIR", dir_.path().toLocal8Bit());
}

std::unique_ptr<r7k::sim::ModemSimulator> startModem(int comNumber,
                                                     r7k::sim::SimulatorOptions options) {
  auto modem = std::make_unique<r7k::sim::ModemSimulator>(std::move(options));
  modem->publishAsCom(comNumber);
  modem->start();
  return modem;
}
