// Waiting for another thread's effect without a fixed sleep: the predicate is polled every
// millisecond until it holds or the time-out passes.
#pragma once

#include <chrono>
#include <thread>

namespace nvtest {

// Generous, for the sanitizer builds.
constexpr std::chrono::milliseconds kDefaultWait{20000};

// True as soon as predicate() holds; false when it still does not after timeout.
template <class Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::milliseconds timeout = kDefaultWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace nvtest
