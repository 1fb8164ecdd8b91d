// The entry of ferrolanth_bench: runs the benchmarks, then prints the registered ratios from the
// times of this same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "bench_support.hpp"

namespace ferrolanth::bench {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ferrolanth-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Keeps every run's time per iteration (seconds) by name while the console shows the table. With
// repetitions, a ratio uses the "min" aggregate when the benchmark computes one (the least
// disturbed run on a shared machine), else the median.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Aggregate)
        aggregates_[run.run_name.str()][run.aggregate_name] = seconds;
      else
        runs_[run.benchmark_name()] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const double* time_of(const std::string& name) const {
    if (auto it = aggregates_.find(name); it != aggregates_.end()) {
      for (const char* which : {"min", "median"})
        if (auto a = it->second.find(which); a != it->second.end()) return &a->second;
    }
    if (auto it = runs_.find(name); it != runs_.end()) return &it->second;
    return nullptr;
  }

 private:
  std::map<std::string, double> runs_;
  std::map<std::string, std::map<std::string, double>> aggregates_;
};

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

double fastest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

std::vector<Ratio>& ratios() {
  static std::vector<Ratio> all;
  return all;
}

}  // namespace ferrolanth::bench

int main(int argc, char** argv) {
  using namespace ferrolanth::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nRatios (this run)\n");
  for (const Ratio& r : ratios()) {
    const double* num = reporter.time_of(r.numerator);
    const double* den = reporter.time_of(r.denominator);
    if (num == nullptr || den == nullptr || *den <= 0) {
      std::printf("  %-60s  not measured (filtered out?)\n", r.label.c_str());
      continue;
    }
    std::printf("  %-60s  %6.3f   target %s\n", r.label.c_str(), *num / *den, r.target.c_str());
  }
  return 0;
}
