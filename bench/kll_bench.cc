// KLL quantile sketch beside its floors, in one run: adds of 10^7 uniform,
// sorted and heavy-tailed values at k = 4096 and 200 against appending and
// sorting the same stream once, merging 100 sketches of 10^5 values against
// adding their values to one sketch, the size of the state, the memory held,
// and the normalized rank error over several streams and seeds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aggregation/kll/kll_quantile.h"
#include "aggregation/kll/kll_quantile_impl.h"
#include "aggregation/proto/aggregator.pb.h"
#include "bench/median_reporter.h"
#include "benchmark/benchmark.h"

namespace dist_proc {
namespace aggregation {
namespace {

constexpr int64_t kThroughputValues = 10000000;
constexpr int kMergedSketches = 100;
constexpr int64_t kAccuracyValues = 1000000;
constexpr int kSeeds = 100;
constexpr int kQuantileQueries = 2000;

// k = 0 derives k = 4096 from the recorder's parameters. Without `random` the
// sketch owns its generator, as the recorder's sketches do.
std::unique_ptr<KLLQuantile> MakeSketch(int32_t k,
                                        std::mt19937_64* random = nullptr) {
  KllQuantileOptions options;
  options.inv_eps = 1000;
  options.inv_delta = 100000;
  options.k = k;
  options.compactor_encoding = kPackedValues;
  if (random != nullptr) options.random_source = *random;
  return *KLLQuantile::Create(options);
}

// A Pareto value with shape 1.1 and scale 1000, capped far from overflow.
int64_t HeavyTailedValue(std::mt19937_64& random) {
  const double u = (static_cast<double>(random() >> 11) + 1.0) * 0x1.0p-53;
  return static_cast<int64_t>(std::min(1000.0 / std::pow(u, 1.0 / 1.1), 1e18));
}

// --- Adds against the exact answer --------------------------------------------

enum ThroughputStream { kUniformStream, kSortedStream, kHeavyTailedStream };

std::vector<int64_t> MakeThroughputStream(ThroughputStream stream) {
  std::mt19937_64 random(1);
  std::vector<int64_t> values(kThroughputValues);
  for (int64_t i = 0; i < kThroughputValues; ++i) {
    switch (stream) {
      case kUniformStream:
        values[i] = static_cast<int64_t>(random() >> 1);
        break;
      case kSortedStream:
        values[i] = i;
        break;
      case kHeavyTailedStream:
        values[i] = HeavyTailedValue(random);
        break;
    }
  }
  return values;
}

const std::vector<int64_t>& ThroughputValues(ThroughputStream stream) {
  static auto* streams = new std::map<int, std::vector<int64_t>>();
  auto [it, inserted] = streams->try_emplace(stream);
  if (inserted) it->second = MakeThroughputStream(stream);
  return it->second;
}

// state.range(0) is k, state.range(1) the stream.
void BM_KllAdd(benchmark::State& state) {
  const std::vector<int64_t>& values =
      ThroughputValues(static_cast<ThroughputStream>(state.range(1)));
  int64_t state_bytes = 0;
  int64_t memory = 0;
  int64_t peak_memory = 0;
  for (auto _ : state) {
    std::unique_ptr<KLLQuantile> sketch =
        MakeSketch(static_cast<int32_t>(state.range(0)));
    for (size_t i = 0; i < values.size(); ++i) {
      sketch->AddValue(values[i]);
      if ((i & 0xffff) == 0) {
        peak_memory = std::max(peak_memory, sketch->MemoryUsage());
      }
    }
    state.PauseTiming();
    memory = sketch->MemoryUsage();
    AggregatorStateProto serialized;
    sketch->SerializeToProto(&serialized);
    state_bytes = static_cast<int64_t>(serialized.ByteSizeLong());
    benchmark::DoNotOptimize(serialized);
    sketch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(values.size()));
  state.counters["state_bytes"] = static_cast<double>(state_bytes);
  state.counters["memory_bytes"] = static_cast<double>(memory);
  state.counters["peak_memory_bytes"] = static_cast<double>(peak_memory);
}
BENCHMARK(BM_KllAdd)
    ->ArgsProduct({{4096, 200},
                   {kUniformStream, kSortedStream, kHeavyTailedStream}})
    ->ArgNames({"k", "stream"})
    ->Unit(benchmark::kMillisecond);

// The exact answer: append the same stream to a vector and sort it once.
// state.range(0) is the stream.
void BM_ExactSort(benchmark::State& state) {
  const std::vector<int64_t>& values =
      ThroughputValues(static_cast<ThroughputStream>(state.range(0)));
  for (auto _ : state) {
    std::vector<int64_t> copy;
    for (int64_t v : values) copy.push_back(v);
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ExactSort)
    ->DenseRange(kUniformStream, kHeavyTailedStream)
    ->ArgName("stream")
    ->Unit(benchmark::kMillisecond);

// --- Merges ----------------------------------------------------------------------

// 100 sketches of k state.range(0), each of 10^5 consecutive values of the
// uniform stream, made once.
const std::vector<std::unique_ptr<KLLQuantile>>& MergedSketches(int32_t k) {
  static auto* sketches =
      new std::map<int32_t, std::vector<std::unique_ptr<KLLQuantile>>>();
  auto [it, inserted] = sketches->try_emplace(k);
  if (inserted) {
    const std::vector<int64_t>& values = ThroughputValues(kUniformStream);
    const size_t per_sketch = values.size() / kMergedSketches;
    for (int i = 0; i < kMergedSketches; ++i) {
      std::unique_ptr<KLLQuantile> sketch = MakeSketch(k);
      for (size_t j = i * per_sketch; j < (i + 1) * per_sketch; ++j) {
        sketch->AddValue(values[j]);
      }
      it->second.push_back(std::move(sketch));
    }
  }
  return it->second;
}

// Merging the 100 sketches into a new one; compared with BM_KllAdd of the
// uniform stream at the same k, which adds the same 10^7 values one by one.
void BM_KllMerge(benchmark::State& state) {
  const int32_t k = static_cast<int32_t>(state.range(0));
  const std::vector<std::unique_ptr<KLLQuantile>>& sketches = MergedSketches(k);
  int64_t state_bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<KLLQuantile> merged = MakeSketch(k);
    for (const std::unique_ptr<KLLQuantile>& sketch : sketches) {
      merged->MergeFromAggregator(*sketch);
    }
    state.PauseTiming();
    AggregatorStateProto serialized;
    merged->SerializeToProto(&serialized);
    state_bytes = static_cast<int64_t>(serialized.ByteSizeLong());
    merged.reset();
    state.ResumeTiming();
  }
  state.counters["state_bytes"] = static_cast<double>(state_bytes);
}
BENCHMARK(BM_KllMerge)
    ->Arg(4096)
    ->Arg(200)
    ->ArgName("k")
    ->Unit(benchmark::kMillisecond);

// --- Accuracy --------------------------------------------------------------------

enum Stream { kUniform, kSorted, kReversed, kConstant, kHeavyTailed };

std::vector<int64_t> MakeStream(Stream stream, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<int64_t> values(kAccuracyValues);
  for (int64_t i = 0; i < kAccuracyValues; ++i) {
    switch (stream) {
      case kUniform:
        values[i] = static_cast<int64_t>(random() % 1000000000);
        break;
      case kSorted:
        values[i] = i;
        break;
      case kReversed:
        values[i] = kAccuracyValues - 1 - i;
        break;
      case kConstant:
        values[i] = 42;
        break;
      case kHeavyTailed:
        values[i] = HeavyTailedValue(random);
        break;
    }
  }
  return values;
}

// The sketch's items with their weights, ascending, as cumulative weights.
struct WeightedItems {
  std::vector<int64_t> items;
  std::vector<double> cumulative;
  double total = 0;
};

WeightedItems Collect(const KllQuantileImpl& impl) {
  std::vector<std::pair<int64_t, double>> weighted;
  for (size_t i = 0; i < impl.compactors().size(); ++i) {
    for (int64_t v : impl.compactors()[i]) {
      weighted.emplace_back(v, std::ldexp(1.0, static_cast<int>(i)));
    }
  }
  if (impl.sampler() != nullptr && impl.sampler()->sampled_weight() > 0) {
    weighted.emplace_back(impl.sampler()->sampled_item(),
                          static_cast<double>(impl.sampler()->sampled_weight()));
  }
  std::sort(weighted.begin(), weighted.end());
  WeightedItems out;
  for (const auto& [value, weight] : weighted) {
    out.total += weight;
    out.items.push_back(value);
    out.cumulative.push_back(out.total);
  }
  return out;
}

// Sketch rank of x: the weight of the items at most x over the total weight.
double SketchRank(const WeightedItems& sketch, int64_t x) {
  const size_t n = static_cast<size_t>(
      std::upper_bound(sketch.items.begin(), sketch.items.end(), x) -
      sketch.items.begin());
  return n == 0 ? 0.0 : sketch.cumulative[n - 1] / sketch.total;
}

double ExactRank(const std::vector<int64_t>& sorted, int64_t x) {
  return static_cast<double>(
             std::upper_bound(sorted.begin(), sorted.end(), x) -
             sorted.begin()) /
         static_cast<double>(sorted.size());
}

// Largest |sketch rank - exact rank| at the sketch's items and at evenly
// spaced order statistics of the stream.
double MaxRankError(const KllQuantileImpl& impl,
                    const std::vector<int64_t>& sorted) {
  const WeightedItems sketch = Collect(impl);
  double worst = 0;
  auto check = [&](int64_t x) {
    worst = std::max(worst, std::abs(SketchRank(sketch, x) - ExactRank(sorted, x)));
  };
  for (int64_t x : sketch.items) check(x);
  for (int q = 0; q < kQuantileQueries; ++q) {
    check(sorted[static_cast<size_t>(q) * sorted.size() / kQuantileQueries]);
  }
  return worst;
}

// The 99th percentile, over the seeds, of the largest normalized rank error;
// state.range(0) is k (0: the recorder's parameters), state.range(1) the
// stream.
void BM_RankError(benchmark::State& state) {
  const int32_t k = static_cast<int32_t>(state.range(0));
  const Stream stream = static_cast<Stream>(state.range(1));
  std::vector<double> errors;
  for (auto _ : state) {
    errors.clear();
    for (int seed = 1; seed <= kSeeds; ++seed) {
      const std::vector<int64_t> values = MakeStream(stream, seed);
      std::mt19937_64 random(seed * 7919);
      std::unique_ptr<KLLQuantile> sketch = MakeSketch(k, &random);
      for (int64_t v : values) sketch->AddValue(v);
      std::vector<int64_t> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      errors.push_back(MaxRankError(sketch->impl(), sorted));
    }
  }
  std::sort(errors.begin(), errors.end());
  state.counters["p99_rank_error_pct"] =
      100 * errors[static_cast<size_t>(0.99 * (errors.size() - 1))];
  state.counters["max_rank_error_pct"] = 100 * errors.back();
}
BENCHMARK(BM_RankError)
    ->ArgsProduct({{0, 200},
                   {kUniform, kSorted, kReversed, kConstant, kHeavyTailed}})
    ->ArgNames({"k", "stream"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// --- Ratios ----------------------------------------------------------------------

// Prints as the console does, keeps each run's median seconds per iteration
// over its repetitions, and prints the ratios against the floors.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double seconds =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Iteration) {
        seconds_[run.run_name.str()].push_back(seconds);
      } else if (run.aggregate_name == "median") {
        // Only the aggregates are reported with
        // --benchmark_report_aggregates_only.
        medians_[run.run_name.str()] = seconds;
      }
    }
  }

  void PrintRatios() {
    static const char* const kStreamNames[] = {"uniform", "sorted",
                                               "heavy-tailed"};
    for (const int k : {4096, 200}) {
      const double target = k == 4096 ? 0.4 : 0.3;
      for (int stream = kUniformStream; stream <= kHeavyTailedStream;
           ++stream) {
        const double adds = Median(AddName(k, stream));
        const double floor =
            Median("BM_ExactSort/stream:" + std::to_string(stream));
        if (adds <= 0 || floor <= 0) continue;
        std::printf(
            "adds k=%d %-12s: %6.1f ns/value, floor %6.1f ns/value: %.2fx "
            "(target <= %.2fx)\n",
            k, kStreamNames[stream], adds / kThroughputValues * 1e9,
            floor / kThroughputValues * 1e9, adds / floor, target);
      }
    }
    for (const int k : {4096, 200}) {
      const double merge = Median("BM_KllMerge/k:" + std::to_string(k));
      const double adds = Median(AddName(k, kUniformStream));
      if (merge <= 0 || adds <= 0) continue;
      std::printf(
          "merge of %d sketches k=%d: %.2f ms, adds of their values %.1f ms: "
          "%.2f%% (target < 3%%)\n",
          kMergedSketches, k, merge * 1e3, adds * 1e3, 100 * merge / adds);
    }
  }

 private:
  static std::string AddName(int k, int stream) {
    return "BM_KllAdd/k:" + std::to_string(k) +
           "/stream:" + std::to_string(stream);
  }

  double Median(const std::string& name) {
    if (const auto it = medians_.find(name); it != medians_.end()) {
      return it->second;
    }
    std::vector<double>& values = seconds_[name];
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc

int main(int argc, char** argv) {
  dist_proc::aggregation::RatioReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    reporter.PrintRatios();
  });
}
