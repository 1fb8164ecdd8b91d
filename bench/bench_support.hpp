// bench/bench_support.hpp
// What the benchmark files share: a scratch folder removed at exit, and ratios between two
// benchmarks of one run, printed after the table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ferrolanth::bench {

// A folder of this run under the system's temporary folder, made on first use and removed with
// its content when the program ends normally.
const std::filesystem::path& scratch_dir();

// A ratio printed after the run: time per iteration of `numerator` divided by that of
// `denominator` (benchmark names as shown in the table, e.g. "BM_Limit/64"), with the
// target it is held against as text.
struct Ratio {
  std::string label;
  std::string numerator;
  std::string denominator;
  std::string target;
};

std::vector<Ratio>& ratios();

// Fastest of the repetitions; a benchmark that adds it with ComputeStatistics("min", fastest)
// has its ratios computed from it.
double fastest(const std::vector<double>& values);

struct RatioRegistrar {
  explicit RatioRegistrar(Ratio ratio) { ratios().push_back(std::move(ratio)); }
};

}  // namespace ferrolanth::bench

#define FERROLANTH_RATIO_CONCAT2(a, b) a##b
#define FERROLANTH_RATIO_CONCAT(a, b) FERROLANTH_RATIO_CONCAT2(a, b)
// FERROLANTH_RATIO("label", "numerator benchmark", "denominator benchmark", "target text");
#define FERROLANTH_RATIO(...)                                                        \
  static const ::ferrolanth::bench::RatioRegistrar FERROLANTH_RATIO_CONCAT(ratio_, __LINE__)( \
      ::ferrolanth::bench::Ratio{__VA_ARGS__})
