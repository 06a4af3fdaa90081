// Seeded runs of the sketch whose every observable result is pinned: the
// values of each level in their stored order and its reserved slots, the
// sampler, the counters, the memory reported, the number of generator draws
// and the state bytes in every encoding. Any change to how levels are sorted,
// compacted or merged must leave all of them as they are.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/random/bit_gen_ref.h"
#include "absl/random/random.h"
#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "aggregation/kll/kll_quantile.h"
#include "aggregation/kll/kll_quantile_impl.h"
#include "aggregation/kll/kll_state.h"
#include "aggregation/ops/default_ops.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// A seeded generator that counts its outputs.
class CountingGenerator {
 public:
  using result_type = uint64_t;
  explicit CountingGenerator(uint64_t seed) : engine_(seed) {}
  static constexpr result_type min() { return std::mt19937_64::min(); }
  static constexpr result_type max() { return std::mt19937_64::max(); }
  result_type operator()() {
    ++draws_;
    return engine_();
  }
  uint64_t draws() const { return draws_; }

 private:
  std::mt19937_64 engine_;
  uint64_t draws_ = 0;
};

// FNV-1a over everything a sketch shows.
class Digest {
 public:
  void Add(uint64_t x) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(x >> (8 * i)));
  }
  void Add(const std::string& bytes) {
    Add(bytes.size());
    for (char c : bytes) Byte(static_cast<uint8_t>(c));
  }
  uint64_t value() const { return hash_; }

 private:
  void Byte(uint8_t b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3;
  }
  uint64_t hash_ = 0xcbf29ce484222325;
};

std::unique_ptr<KLLQuantile> Make(int32_t k, int32_t encoding,
                                  absl::BitGenRef random) {
  KllQuantileOptions options;
  options.inv_eps = 1000;
  options.inv_delta = 100000;
  options.k = k;
  options.random_source = random;
  options.compactor_encoding = encoding;
  absl::StatusOr<std::unique_ptr<KLLQuantile>> sketch =
      KLLQuantile::Create(options);
  EXPECT_TRUE(sketch.ok()) << sketch.status();
  return *std::move(sketch);
}

// The levels as stored, with their reserved slots, the sampler, the counters
// and the memory reported.
void AddHeldState(const KLLQuantile& sketch, Digest* digest) {
  const KllQuantileImpl& impl = sketch.impl();
  digest->Add(impl.compactors().size());
  digest->Add(impl.compactors().capacity());
  for (const std::vector<int64_t>& level : impl.compactors()) {
    digest->Add(level.size());
    digest->Add(level.capacity());
    for (int64_t v : level) digest->Add(static_cast<uint64_t>(v));
  }
  if (const KllSampler* sampler = impl.sampler(); sampler != nullptr) {
    digest->Add(static_cast<uint64_t>(sampler->sampled_item()));
    digest->Add(static_cast<uint64_t>(sampler->sampled_weight()));
    digest->Add(static_cast<uint64_t>(sampler->log_capacity()));
  }
  digest->Add(static_cast<uint64_t>(impl.stored_count()));
  digest->Add(static_cast<uint64_t>(impl.total_capacity()));
  digest->Add(static_cast<uint64_t>(impl.k()));
  digest->Add(static_cast<uint64_t>(impl.inv_eps()));
  digest->Add(static_cast<uint64_t>(sketch.num_values()));
  digest->Add(static_cast<uint64_t>(sketch.min()));
  digest->Add(static_cast<uint64_t>(sketch.max()));
  digest->Add(static_cast<uint64_t>(sketch.MemoryUsage()));
}

// The held state, then the state bytes (which sort the levels in place) and
// every level written in every encoding.
void AddSerializedState(KLLQuantile& sketch, Digest* digest) {
  AddHeldState(sketch, digest);
  AggregatorStateProto state;
  ASSERT_TRUE(sketch.SerializeToProtoStatus(&state).ok());
  digest->Add(state.SerializeAsString());
  for (const std::vector<int64_t>& level : sketch.impl().compactors()) {
    for (int32_t encoding = kOtherValues; encoding <= kRlePreferred;
         ++encoding) {
      KllQuantilesStateProto::Compactor compactor;
      WriteKllCompactor(level, encoding, &compactor);
      digest->Add(compactor.SerializeAsString());
    }
  }
  AddHeldState(sketch, digest);
}

enum Stream { kUniform, kSorted, kReversed, kFewDistinct, kHeavyTailed };

int64_t NextValue(Stream stream, int64_t i, std::mt19937_64& values) {
  switch (stream) {
    case kUniform:
      return static_cast<int64_t>(values());
    case kSorted:
      return i * 3 - 1000;
    case kReversed:
      return 1000000 - i;
    case kFewDistinct:
      return static_cast<int64_t>(values() % 7) - 3;
    case kHeavyTailed:
      // Small values mostly, with an occasional one many orders larger.
      return static_cast<int64_t>(values() >> (values() % 64));
  }
  return 0;
}

enum Operations {
  kAdds,            // 10^5 adds, the held state every 25,000
  kLongAdds,        // 10^6 adds, the held state every 250,000
  kSerializeOften,  // 10^5 adds, the state written every 7,777
  kWeighted,        // single and weighted adds mixed, weights up to 3,000
  kMergePeers,      // 20 peers of 5,000 values (two k), into one, into itself
  kMergeStates,     // the same peers' states, in every encoding, into one
};

struct Case {
  const char* name;
  int32_t k;
  Stream stream;
  Operations operations;
  uint64_t digest;
  int64_t memory_usage;
  uint64_t draws;
};

// Runs one case; returns the digest, and the final memory and draws.
uint64_t RunCase(const Case& c, int64_t* memory_usage, uint64_t* draws) {
  CountingGenerator random(c.k * 31 + c.stream * 7 + c.operations);
  std::mt19937_64 values(c.k + 1000 * c.stream + 100000 * c.operations);
  Digest digest;
  std::unique_ptr<KLLQuantile> sketch = Make(c.k, kRlePreferred, random);
  int64_t index = 0;
  auto add = [&](KLLQuantile& into, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_TRUE(into.AddValue(NextValue(c.stream, index++, values)));
    }
  };
  switch (c.operations) {
    case kAdds:
      for (int part = 0; part < 4; ++part) {
        add(*sketch, 25000);
        AddHeldState(*sketch, &digest);
      }
      break;
    case kLongAdds:
      for (int part = 0; part < 4; ++part) {
        add(*sketch, 250000);
        AddHeldState(*sketch, &digest);
      }
      break;
    case kSerializeOften:
      for (int part = 0; part < 13; ++part) {
        add(*sketch, 7777);
        AddSerializedState(*sketch, &digest);
      }
      break;
    case kWeighted:
      for (int i = 0; i < 20000; ++i) {
        const int64_t value = NextValue(c.stream, index++, values);
        const int weight = static_cast<int>(values() % 3003) - 2;
        EXPECT_TRUE(values() % 2 == 0 ? sketch->AddValue(value)
                                      : sketch->AddValue(value, weight));
        if (i % 5000 == 4999) AddHeldState(*sketch, &digest);
      }
      break;
    case kMergePeers:
    case kMergeStates:
      for (int peer = 0; peer < 20; ++peer) {
        const int32_t peer_k = peer % 3 == 2 ? c.k * 2 / 3 + 3 : c.k;
        std::unique_ptr<KLLQuantile> other =
            Make(peer_k, peer % 4, random);
        add(*other, 5000);
        if (c.operations == kMergePeers) {
          EXPECT_TRUE(sketch->MergeFromAggregatorStatus(*other).ok());
        } else {
          AggregatorStateProto state;
          EXPECT_TRUE(other->SerializeToProtoStatus(&state).ok());
          EXPECT_TRUE(sketch->MergeFromProtoStatus(state).ok());
        }
        if (peer % 5 == 4) AddHeldState(*sketch, &digest);
      }
      EXPECT_TRUE(sketch->MergeFromAggregatorStatus(*sketch).ok());
      AddHeldState(*sketch, &digest);
      add(*sketch, 10000);
      break;
  }
  AddSerializedState(*sketch, &digest);
  *memory_usage = sketch->MemoryUsage();
  *draws = random.draws();
  return digest.value();
}

TEST(KllPinnedResultsTest, SeededRunsGiveThePinnedResults) {
  const Case cases[] = {
      {"k3 uniform adds", 3, kUniform, kAdds,
       0xa9e843a6611c94f7, 976, 100029},
      {"k20 few-distinct adds", 20, kFewDistinct, kAdds,
       0xf70eb5ef37748d71, 1032, 100090},
      {"k200 uniform adds", 200, kUniform, kAdds,
       0xb45ebfff3eff1c56, 8088, 6339},
      {"k200 sorted adds", 200, kSorted, kAdds,
       0x85eb27c23a83198c, 7352, 6320},
      {"k200 reversed adds", 200, kReversed, kAdds,
       0x5a36955a5f117154, 8472, 6358},
      {"k200 heavy-tailed adds", 200, kHeavyTailed, kAdds,
       0x80c8d7a2d3ec118f, 7832, 6346},
      {"k4096 uniform adds", 4096, kUniform, kAdds,
       0x4cfe89e2e18ab0ef, 123224, 62},
      {"k4096 sorted adds", 4096, kSorted, kAdds,
       0x038c3f172d10b27e, 123224, 62},
      {"k4096 reversed adds", 4096, kReversed, kAdds,
       0x37b36b5e4a87f702, 123224, 62},
      {"k4096 few-distinct adds", 4096, kFewDistinct, kAdds,
       0x3a0b6586b1ab2ff6, 123224, 62},
      {"k4096 heavy-tailed adds", 4096, kHeavyTailed, kAdds,
       0x880e24b618f2dbee, 123224, 62},
      {"k200 uniform long adds", 200, kUniform, kLongAdds,
       0xbb893ab3368b52e4, 8344, 359708},
      {"k200 sorted long adds", 200, kSorted, kLongAdds,
       0x13a459d69d02ab0a, 6680, 320121},
      {"k4096 uniform long adds", 4096, kUniform, kLongAdds,
       0x174f8983a08af49b, 123224, 2104},
      {"k4096 heavy-tailed long adds", 4096, kHeavyTailed, kLongAdds,
       0x95ce321b15212a00, 119640, 2105},
      {"k200 uniform serialized often", 200, kUniform, kSerializeOften,
       0x50d2d17ef1f0f3d4, 6808, 6499},
      {"k4096 heavy-tailed serialized often", 4096, kHeavyTailed, kSerializeOften,
       0x3948cf21658c1ef7, 106840, 63},
      {"k20 uniform weighted", 20, kUniform, kWeighted,
       0x7b373c55b69d529e, 1616, 23266},
      {"k200 heavy-tailed weighted", 200, kHeavyTailed, kWeighted,
       0x86213e6567f9a68e, 7712, 26774},
      {"k4096 sorted weighted", 4096, kSorted, kWeighted,
       0x37bbf940d85d8129, 120952, 241},
      {"k20 uniform peer merges", 20, kUniform, kMergePeers,
       0xea3da32c5a277c67, 1096, 97736},
      {"k200 uniform peer merges", 200, kUniform, kMergePeers,
       0x15d8fc429ddbed95, 5592, 3615},
      {"k4096 sorted peer merges", 4096, kSorted, kMergePeers,
       0xebdb0633e4fa17ba, 76120, 76},
      {"k4096 uniform peer merges", 4096, kUniform, kMergePeers,
       0x46c9776f986b6c5b, 76120, 76},
      {"k200 heavy-tailed state merges", 200, kHeavyTailed, kMergeStates,
       0x1f71b28b429f3497, 5608, 3564},
      {"k4096 uniform state merges", 4096, kUniform, kMergeStates,
       0x038a8626a90e132a, 76120, 76},
      {"k4096 few-distinct state merges", 4096, kFewDistinct, kMergeStates,
       0x2ee790782d856fde, 76120, 76},
  };
  for (const Case& c : cases) {
    int64_t memory_usage = 0;
    uint64_t draws = 0;
    const uint64_t digest = RunCase(c, &memory_usage, &draws);
    EXPECT_EQ(memory_usage, c.memory_usage) << c.name;
    EXPECT_EQ(draws, c.draws) << c.name;
    EXPECT_EQ(digest, c.digest)
        << c.name << absl::StrFormat(": 0x%016x, %d, %d", digest, memory_usage,
                                     draws);
  }
}

// An impl that owns its generator draws exactly as one handed the same
// seeded generator by reference: same levels, same sampler, same draws.
TEST(KllPinnedResultsTest, OwnedGeneratorDrawsAsTheSameGeneratorByReference) {
  for (const int32_t k : {3, 20, 200, 4096}) {
    SCOPED_TRACE(k);
    std::seed_seq owned_seed{k, 7};
    std::seed_seq given_seed{k, 7};
    auto owned_random = std::make_unique<absl::BitGen>(owned_seed);
    absl::BitGen given(given_seed);
    const absl::BitGenRef owned_ref(*owned_random);
    KllQuantileImpl owned(1000, k, DefaultOps<int64_t>(), owned_ref,
                          std::move(owned_random));
    KllQuantileImpl by_reference(1000, k, DefaultOps<int64_t>(), given,
                                 nullptr);
    std::mt19937_64 values(k);
    for (int i = 0; i < 200000; ++i) {
      const int64_t v = static_cast<int64_t>(values());
      ASSERT_TRUE(owned.Add(v).ok());
      ASSERT_TRUE(by_reference.Add(v).ok());
      if (i % 1000 == 999) {
        const int64_t weight = static_cast<int64_t>(values() % 5000);
        ASSERT_TRUE(owned.AddWeighted(v, weight).ok());
        ASSERT_TRUE(by_reference.AddWeighted(v, weight).ok());
      }
      if (i % 50000 == 49999) {
        ASSERT_TRUE(owned.MergeFrom(owned).ok());
        ASSERT_TRUE(by_reference.MergeFrom(by_reference).ok());
      }
    }
    EXPECT_EQ(owned.compactors(), by_reference.compactors());
    ASSERT_EQ(owned.sampler() == nullptr, by_reference.sampler() == nullptr);
    if (owned.sampler() != nullptr) {
      EXPECT_EQ(owned.sampler()->sampled_item(),
                by_reference.sampler()->sampled_item());
      EXPECT_EQ(owned.sampler()->sampled_weight(),
                by_reference.sampler()->sampled_weight());
      EXPECT_EQ(owned.sampler()->log_capacity(),
                by_reference.sampler()->log_capacity());
    }
    // As many draws: both generators give the same next output.
    EXPECT_EQ(owned.random()(), given());
  }
}

// The inline add leaves to Add what needs more than an append: a value that
// reaches the total capacity (a compaction), and on a stack past the level
// limit the value that fills the sampler, whose flush Add reports as
// OUT_OF_RANGE (values the sampler just takes are fine there, as in Add).
TEST(KllPinnedResultsTest, InlineAddLeavesCompactionsAndTheLevelLimitToAdd) {
  std::mt19937_64 random(3);
  KllQuantileImpl full(1000, 100, DefaultOps<int64_t>(), random, nullptr);
  for (int64_t v = 0; full.stored_count() + 1 < full.total_capacity(); ++v) {
    ASSERT_TRUE(full.AddWithoutCompaction(v));
  }
  const int32_t stored = full.stored_count();
  EXPECT_FALSE(full.AddWithoutCompaction(7));
  EXPECT_EQ(full.stored_count(), stored);
  ASSERT_TRUE(full.Add(7).ok());
  EXPECT_LT(full.stored_count(), stored);

  KllQuantileImpl tall(1000, 100, DefaultOps<int64_t>(), random, nullptr);
  ASSERT_TRUE(tall.AddWeighted(1, int64_t{1} << 61).ok());
  ASSERT_EQ(tall.AddWeighted(1, int64_t{1} << 62).code(),
            absl::StatusCode::kOutOfRange);
  ASSERT_EQ(tall.compactors().size(), 63u);
  ASSERT_NE(tall.sampler(), nullptr);
  ASSERT_TRUE(tall.AddWithoutCompaction(5));
  // Fill the reservoir up to one below its capacity.
  KllSampler& sampler = *tall.mutable_sampler();
  ASSERT_TRUE(
      sampler.Add(6, sampler.capacity() - 1 - sampler.sampled_weight()).ok());
  EXPECT_FALSE(tall.AddWithoutCompaction(5));
  EXPECT_EQ(tall.stored_count(), 2);
  EXPECT_EQ(tall.Add(5).code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(tall.stored_count(), 3);
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
