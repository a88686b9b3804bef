#pragma once
// What the benchmarks print: times in milliseconds, and the median of runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

inline double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The middle run's figure, or -1 when there was none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The runs of one figure, printed as median, min and max.
struct Figures {
  std::vector<double> values;
  void Print(const char* what) const {
    if (values.empty()) {
      std::printf("%s: no figures\n", what);
      return;
    }
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n", what, v[v.size() / 2], v.front(), v.back(),
                v.size());
  }
};

}  // namespace bench
