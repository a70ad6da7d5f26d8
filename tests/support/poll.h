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

// `poll` with a step of its own, for a file whose probes cost more (each starts xdotool or xclip):
//   constexpr test::PollEvery poll{50ms};
struct PollEvery {
  std::chrono::milliseconds step;
  template <class Pred>
  bool operator()(Pred done, std::chrono::milliseconds limit) const {
    return test::poll(done, limit, step);
  }
};

}  // namespace kestrova::test
