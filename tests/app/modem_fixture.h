#pragma once
#include <memory>

#include "platform/testing/temp_ports_folder.h"
#include "sim/modem_simulator.h"

// A simulated modem published as COM`comNumber` and started.
std::unique_ptr<r7k::sim::ModemSimulator> startModem(int comNumber,
                                                     r7k::sim::SimulatorOptions options = {});
