// What several of the monitor's tests share: the client id they register with the printer, and
// polling of a condition that real threads and the printer emulator bring about.
#pragma once

#include <chrono>
#include <thread>

namespace monitortest {

inline constexpr char kClient[] = "{5B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";

// Polls a condition every 10 ms for up to `seconds` of real time; whether it came to hold.
template <class Condition>
bool Eventually(Condition condition, int seconds = 20) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace monitortest
