#pragma once
// Waiting in tests for something another process does: `done` is asked again every `step` until it
// holds or `limit` has passed.

#include <chrono>
#include <thread>

namespace kestrova::test {

template <class Pred>
bool poll(Pred done, std::chrono::milliseconds limit,
          std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace kestrova::test
