#pragma once
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "serial/comm95.h"

namespace r7k {

inline constexpr std::chrono::seconds kPatience{5};

// Pumps the component's hidden window, as its thread's message loop would, until `done` holds;
// false if it did not within kPatience.
inline bool pumpUntil(TLorvikCommPort& port, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    port.hiddenWindow().waitForMessage(std::chrono::milliseconds(20));
    port.hiddenWindow().dispatchPending();
  }
  return true;
}

// Waits for something another thread makes true; false if it did not within kPatience.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A malloc'd copy of `bytes`, as lahetettavat takes it.
inline char* mallocCopy(const std::string& bytes) {
  char* block = static_cast<char*>(std::malloc(bytes.size() + 1));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

}  // namespace r7k
