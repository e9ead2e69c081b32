// The wall time of a step repeated, for the measurements in bench/.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

struct StepTimes {
  double medianUs = 0;
  double p95Us = 0;
};

// Runs the step runs times (at least once) and gives its median and 95th
// percentile, in microseconds.
inline StepTimes TimeSteps(int runs, const std::function<void()>& step) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(std::max(runs, 1)));
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 95 / 100)]};
}

}  // namespace bench
