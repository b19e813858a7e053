// A clock that only moves forward, for the console and for the tools that time a dinner.
#pragma once

#include <chrono>
#include <cstdint>

// Nanoseconds on the monotonic clock, from an arbitrary but fixed origin.
inline int64_t monotonicNanos() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Milliseconds on the same clock.
inline int64_t monotonicMillis() {
  return monotonicNanos() / 1000000;
}
