#pragma once
// What the simulator tests share: a modem without wire delays, payloads and the identification.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "pty_client.h"
#include "sim/simulator_options.h"
#include "sim/simulator_report.h"

namespace r7k::sim::test {

constexpr int kDoneMs = 5000;  // bound on every wait for the simulator

inline Bytes makePayload(std::size_t size, std::uint32_t seed = 7) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

inline SimulatorOptions fastOptions() {
  SimulatorOptions o;
  o.fast = true;
  o.expectEmbeddedPayload = false;
  return o;
}

// Sends the flash-mode request; the reply is what arrives until the line is quiet for 250 ms.
inline std::string identify(PtyClient& c) {
  c.write(bytesOf("MJDUHFV"));
  const Bytes reply = c.readUntilQuiet(250, 3000);
  return std::string(reply.begin(), reply.end());
}

// After the reply: syncs at 38400 bit/s, erases block 0 and selects programming, each frame
// answered with ACK.
inline bool reachProgramming(PtyClient& c) {
  c.setSpeed(B38400);
  for (const Bytes& frame : {Bytes{kEnq}, Bytes{kSelectErase}, eraseFrame(0),
                             eraseFrame(kEndOfErasure), Bytes{kSelectProgram}})
    if (c.exchange(frame) != kAck) return false;
  return true;
}

// Data packet `index` of a payload cut into 132-byte packets.
inline Bytes packetOf(const Bytes& payload, std::size_t index) {
  const auto from = payload.begin() + static_cast<long>(index * kFullPacketData);
  return packetFrame(Bytes(from, from + static_cast<long>(kFullPacketData)));
}

// Waits (at most `limitMs`) until `done` holds, looking every 5 ms; returns whether it held: for
// reports that a simulator thread fills in while the test goes on.
template <typename Condition>
bool eventually(Condition done, int limitMs = 5000) {
  const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline bool hasViolation(const SimulatorReport& r, const std::string& part) {
  return std::any_of(r.violations.begin(), r.violations.end(),
                     [&](const Violation& v) { return v.text.find(part) != std::string::npos; });
}

}  // namespace r7k::sim::test
