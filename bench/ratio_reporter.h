// The console report of a benchmark program that compares pairs of its benchmarks: it
// keeps each benchmark's real or CPU time per iteration (the median of its repetitions
// when repeated, else the mean of its runs) and prints each pair's ratio against a target.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace lumo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Measure { kRealTime, kCpuTime };

  explicit RatioReporter(Measure measure = Measure::kRealTime) : measure_(measure) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      const double time =
          measure_ == Measure::kCpuTime ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      units_[name] = benchmark::GetTimeUnitString(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        sums_[name] += time;
        ++counts_[name];
      } else if (run.aggregate_name == "median") {
        medians_[name] = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The measured time of a benchmark in its own unit, or 0 when it did not run.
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
    std::printf("%s %.2f %s, %s %.2f %s: ratio %.3f (target %s %.1f) %s\n", numerator.c_str(),
                top, units_.at(numerator), denominator.c_str(), bottom, units_.at(denominator),
                ratio, at_most ? "<=" : ">=", target, met ? "MET" : "MISSED");
    std::fflush(stdout);
  }

 private:
  Measure measure_;
  std::map<std::string, double> sums_, medians_;
  std::map<std::string, const char*> units_;
  std::map<std::string, int> counts_;
};

}  // namespace lumo::bench
