// Fan-outs from several threads at once over the kept worker threads, under ThreadSanitizer: each writes
// its own bands of a caller's buffer, and the caller reads them all back.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/thread/scoped_workers.h"

namespace kestrova::platform {
namespace {

TEST(ScopedWorkersTsan, CallersOnSeveralThreadsSeeEveryBandWritten) {
  const auto job = [](std::uint32_t seed) {
    for (int round = 0; round < 200; ++round) {
      const std::size_t bands = 1 + (seed + static_cast<std::uint32_t>(round)) % 7;
      std::vector<std::uint32_t> rows(bands * 16, 0);
      run_scoped_workers(bands, [&](std::size_t i) {
        for (std::size_t r = i * 16; r < (i + 1) * 16; ++r) rows[r] = seed + static_cast<std::uint32_t>(r);
      });
      for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r] != seed + r) return false;
    }
    return true;
  };
  std::vector<char> ok(4, 0);
  {
    std::vector<std::jthread> callers;
    for (std::uint32_t t = 0; t < 4; ++t) callers.emplace_back([&, t] { ok[t] = job(t * 1000) ? 1 : 0; });
  }
  EXPECT_EQ(ok, std::vector<char>(4, 1));
}

}  // namespace
}  // namespace kestrova::platform
