// Deadlines for tests that wait for something to happen.
//
// A test waits for the event it needs (a condition, a request seen at the
// simulator, a window, a line in a file); the deadline only ends a wait that went
// wrong, so it is generous. Every deadline goes through Scaled(), which multiplies
// it by TQ4_TEST_TIME_SCALE (a positive number, 1 when unset; scripts/test raises it
// for the sanitizer builds, and a busy machine may raise it further). Shell scripts
// read the same variable.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace tq4::test {

// The factor all test deadlines are multiplied by; read once.
inline double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("TQ4_TEST_TIME_SCALE");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr) {
      return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return (end != text && value > 0 && value < 1000) ? value : 1.0;
  }();
  return scale;
}

// A deadline of `base` on a quiet machine, stretched by the suite's factor.
template <class Rep, class Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> base) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(base);
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(ms.count()) * TimeScale()));
}

// Waits until `done()` holds or Scaled(base) has passed; returns whether it held.
// Looks again every `step`, so a condition that holds is seen within a step.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds base = std::chrono::milliseconds(5000),
                      std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(base);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tq4::test
