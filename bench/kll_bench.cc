// KLL quantile sketch: adds per second against the cost of the exact answer,
// the size of the serialized state and the memory held, and the normalized
// rank error over uniform, sorted, reversed, constant and heavy-tailed streams.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aggregation/kll/kll_quantile.h"
#include "aggregation/kll/kll_quantile_impl.h"
#include "aggregation/proto/aggregator.pb.h"
#include "benchmark/benchmark.h"

namespace dist_proc {
namespace aggregation {
namespace {

constexpr int64_t kThroughputValues = 10000000;
constexpr int64_t kAccuracyValues = 1000000;
constexpr int kSeeds = 100;
constexpr int kQuantileQueries = 2000;

// k = 0 derives k = 4096 from the recorder's parameters.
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

std::vector<int64_t> UniformValues(int64_t n, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<int64_t> values(n);
  for (int64_t& v : values) v = static_cast<int64_t>(random() >> 1);
  return values;
}

const std::vector<int64_t>& ThroughputValues() {
  static const std::vector<int64_t>* values =
      new std::vector<int64_t>(UniformValues(kThroughputValues, 1));
  return *values;
}

void BM_KllAdd(benchmark::State& state) {
  const std::vector<int64_t>& values = ThroughputValues();
  int64_t state_bytes = 0;
  int64_t memory = 0;
  int64_t peak_memory = 0;
  for (auto _ : state) {
    std::unique_ptr<KLLQuantile> sketch =
        MakeSketch(static_cast<int32_t>(state.range(0)));
    for (size_t i = 0; i < values.size(); ++i) {
      sketch->AddValue(values[i]);
      if ((i & 0xffff) == 0) peak_memory = std::max(peak_memory, sketch->MemoryUsage());
    }
    memory = sketch->MemoryUsage();
    AggregatorStateProto serialized;
    sketch->SerializeToProto(&serialized);
    state_bytes = static_cast<int64_t>(serialized.ByteSizeLong());
    benchmark::DoNotOptimize(serialized);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(values.size()));
  state.counters["state_bytes"] = static_cast<double>(state_bytes);
  state.counters["memory_bytes"] = static_cast<double>(memory);
  state.counters["peak_memory_bytes"] = static_cast<double>(peak_memory);
}
BENCHMARK(BM_KllAdd)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

// The exact answer: append the same stream to a vector and sort it once.
void BM_ExactSort(benchmark::State& state) {
  const std::vector<int64_t>& values = ThroughputValues();
  for (auto _ : state) {
    std::vector<int64_t> copy;
    for (int64_t v : values) copy.push_back(v);
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ExactSort)->Unit(benchmark::kMillisecond);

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
      case kHeavyTailed: {
        // Pareto with shape 1.1 and scale 1000, capped far from overflow.
        const double u =
            (static_cast<double>(random() >> 11) + 1.0) * 0x1.0p-53;
        values[i] = static_cast<int64_t>(
            std::min(1000.0 / std::pow(u, 1.0 / 1.1), 1e18));
        break;
      }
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

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc

BENCHMARK_MAIN();
