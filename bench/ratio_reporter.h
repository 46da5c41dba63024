// The console report of a benchmark program that compares pairs of its benchmarks: it
// keeps each benchmark's real time per iteration (the median of its repetitions when
// repeated, else the mean of its runs) and prints each pair's ratio against a target.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        sums_[name] += run.GetAdjustedRealTime();
        ++counts_[name];
      } else if (run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time of a benchmark, or 0 when it did not run.
  double Time(const std::string& name) const {
    if (auto median = medians_.find(name); median != medians_.end()) return median->second;
    auto sum = sums_.find(name);
    return sum == sums_.end() ? 0 : sum->second / counts_.at(name);
  }

  // Prints "numerator / denominator" and whether it is at most (or at least) the target.
  void PrintRatio(const std::string& numerator, const std::string& denominator, double target,
                  bool at_most) const {
    const double top = Time(numerator), bottom = Time(denominator);
    if (top <= 0 || bottom <= 0) return;
    const double ratio = top / bottom;
    const bool met = at_most ? ratio <= target : ratio >= target;
    std::printf("%s %.2f ms, %s %.2f ms: ratio %.3f (target %s %.1f) %s\n", numerator.c_str(),
                top, denominator.c_str(), bottom, ratio, at_most ? "<=" : ">=", target,
                met ? "MET" : "MISSED");
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> sums_, medians_;
  std::map<std::string, int> counts_;
};

}  // namespace lumo::bench
