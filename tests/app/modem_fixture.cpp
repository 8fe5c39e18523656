/*
 * Builds the simulator from the options, publishes it as COM comNumber, then starts it and hands
 * the caller ownership.
 */
#include "modem_fixture.h"

std::unique_ptr<r7k::sim::ModemSimulator> startModem(int comNumber,
                                                     r7k::sim::SimulatorOptions options) {
  auto modem = std::make_unique<r7k::sim::ModemSimulator>(std::move(options));
  modem->publishAsCom(comNumber);
  modem->start();
  return modem;
}
