// A console reporter that also keeps each benchmark's median seconds per
// iteration over its repetitions, for the ratios a benchmark prints at the
// end of its run, and the main() of such a benchmark program.
#ifndef KEST_BENCH_MEDIAN_REPORTER_H_
#define KEST_BENCH_MEDIAN_REPORTER_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kest::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred ||
          run.iterations == 0) {
        continue;
      }
      seconds_[run.run_name.function_name].push_back(
          run.real_accumulated_time / static_cast<double>(run.iterations));
    }
  }

  // The median seconds per iteration of `function_name`; 0 when it did not
  // run.
  double Median(const std::string& function_name) {
    std::vector<double>& values = seconds_[function_name];
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  // Median(numerator) / Median(denominator); 0 when either did not run.
  double Ratio(const std::string& numerator, const std::string& denominator) {
    const double top = Median(numerator);
    const double bottom = Median(denominator);
    return top > 0 && bottom > 0 ? top / bottom : 0;
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

// Runs the benchmarks the command line selects through `reporter`, then
// `print_figures` (the run's ratios and any clean-up); main()'s result.
template <typename Reporter, typename PrintFigures>
int RunBenchmarks(int argc, char** argv, Reporter& reporter,
                  PrintFigures print_figures) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_figures();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kest::bench

#endif  // KEST_BENCH_MEDIAN_REPORTER_H_
