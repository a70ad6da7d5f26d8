#pragma once
// Times and medians for the end-to-end benchmarks, on the steady clock the traces and logs also use.

#include <algorithm>
#include <chrono>
#include <vector>

namespace kestrova::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline std::chrono::nanoseconds steady_now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

inline double ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace kestrova::bench
