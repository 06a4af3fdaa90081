// The compactor stack and sampler: the documented growth examples, the draws
// they make, weighted adds, merges, and the invariants after random
// sequences of operations.
#include "aggregation/kll/kll_quantile_impl.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "absl/random/bit_gen_ref.h"
#include "absl/status/status.h"
#include "aggregation/kll/kll_level_capacity.h"
#include "aggregation/kll/scripted_bit_generator.h"
#include "aggregation/ops/default_ops.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the compactor stack through its public calls and reads back its levels, sampler and
// counters. The helpers build a sketch on a generator the test owns, add up the weight the sketch
// stands for, and recompute its bookkeeping from the stored values. Tests that expect exact levels
// script the compaction bit or stay below the capacity, so chance cannot change them; the others
// use fixed seeds. Weight is exact until a compaction meets an odd number of values: five values
// of weight 1 become three or two of weight 2, so 5 turns into 6 or 4.
std::unique_ptr<KllQuantileImpl> MakeImpl(int32_t k, absl::BitGenRef random,
                                          int64_t inv_eps = 1000) {
  // With no owned generator, Draw goes through `random`, a non-owning reference, so the caller's
  // generator has to outlive the sketch. Sketches sharing one generator take turns on its stream.
  return std::make_unique<KllQuantileImpl>(inv_eps, k, DefaultOps<int64_t>(),
                                           random, nullptr);
}

// The weight the levels and the sampler stand for.
int64_t RepresentedWeight(const KllQuantileImpl& impl) {
  int64_t weight = 0;
  for (size_t i = 0; i < impl.compactors().size(); ++i) {
    // The shift applies the level's weight: levels {7}, {}, {7}, {7} give 1 + 4 + 8 = 13.
    weight += static_cast<int64_t>(impl.compactors()[i].size()) << i;
  }
  if (impl.sampler() != nullptr) weight += impl.sampler()->sampled_weight();
  return weight;
}

// A fatal assertion in here returns from this helper alone, so a caller that loops has to test for
// failure itself to stop.
void ExpectInvariants(const KllQuantileImpl& impl) {
  const auto& levels = impl.compactors();
  ASSERT_FALSE(levels.empty());
  int64_t stored = 0;
  for (const auto& level : levels) stored += static_cast<int64_t>(level.size());
  EXPECT_EQ(impl.stored_count(), stored);
  EXPECT_EQ(impl.value_bytes(), 8 * stored);
  // Strictly below, because CompactIfNeeded goes on while the count equals the capacity, and the
  // inline add refuses a value that would reach it.
  EXPECT_LT(impl.stored_count(), impl.total_capacity());

  const int32_t height = static_cast<int32_t>(levels.size());
  const int32_t s = impl.sampler() == nullptr ? 0 : impl.sampler()->log_capacity();
  // The sampler hands its item to level s, so that level has to exist.
  ASSERT_LT(s, height);
  int64_t total = 0;
  for (int32_t level = s; level < height; ++level) {
    // Depth counts from the top. A new top level pushes the others one deeper, which is why
    // AddLevel can keep the total right by adding the capacity of the deepest level alone.
    const int32_t capacity = LevelCapacity(impl.k(), height - 1 - level);
    EXPECT_GE(capacity, kMinLevelCapacity) << "level " << level;
    total += capacity;
  }
  EXPECT_EQ(impl.total_capacity(), total);
  if (impl.sampler() != nullptr) {
    EXPECT_EQ(impl.sampler()->capacity(), int64_t{1} << s);
    EXPECT_GE(impl.sampler()->sampled_weight(), 0);
    // The add that fills the reservoir also flushes it, so between operations the weight is below
    // the capacity.
    EXPECT_LT(impl.sampler()->sampled_weight(), impl.sampler()->capacity());
  }
}

TEST(KllQuantileImplTest, SmallestKCreatesTheSamplerAtTheFirstCompaction) {
  ScriptedBitGenerator bits({0, 0});
  auto impl = MakeImpl(3, bits);
  ASSERT_TRUE(impl->Add(30).ok());
  ASSERT_TRUE(impl->Add(10).ok());
  EXPECT_EQ(impl->sampler(), nullptr);
  EXPECT_EQ(bits.draws(), 0u);
  // The third value brings the count to the capacity of 3. Level 0 is also the top, so a level is
  // added before it is compacted; that leaves level 0 too small, and AddLevel starts the sampler,
  // which compacts level 0 before the outer compaction gets to it.
  ASSERT_TRUE(impl->Add(20).ok());

  // Level 0 moves into the new level 1 (keeping the even positions), then the
  // now empty level 0 is compacted once more: two draws.
  EXPECT_EQ(bits.draws(), 2u);
  ASSERT_NE(impl->sampler(), nullptr);
  EXPECT_EQ(impl->sampler()->log_capacity(), 1);
  EXPECT_THAT(impl->compactors(), ElementsAre(IsEmpty(), ElementsAre(10, 30)));
  EXPECT_EQ(impl->stored_count(), 2);
  // Retiring level 0 subtracts nothing, as its capacity under the new top counts as 0; the 3 first
  // counted for level 0 now stands for level 1.
  EXPECT_EQ(impl->total_capacity(), 3);
  ExpectInvariants(*impl);

  // From now on values pass through the sampler; level 0 stays empty.
  std::mt19937_64 random(7);
  auto sampled = MakeImpl(3, random);
  for (int64_t v = 0; v < 1000; ++v) {
    ASSERT_TRUE(sampled->Add(v).ok());
    // Values 0 and 1 still fit in level 0; adding 2 triggers the compaction that empties it.
    if (v >= 2) {
      ASSERT_THAT(sampled->compactors()[0], IsEmpty()) << v;
    }
  }
  ExpectInvariants(*sampled);
}

TEST(KllQuantileImplTest, CompactionKeepsEvenOrOddPositions) {
  struct Case {
    uint64_t output;  // its lowest bit is the compaction bit
    std::vector<int64_t> kept;
  };
  // The last two outputs have other high bits than 0 and 1 but keep the same positions, so the
  // lowest bit alone decides.
  const Case cases[] = {{0, {10, 30, 50}}, {1, {20, 40}}, {0xfffe, {10, 30, 50}},
                        {0x8001, {20, 40}}};
  for (const Case& c : cases) {
    ScriptedBitGenerator bits({c.output});
    auto impl = MakeImpl(5, bits);
    for (int64_t v : {50, 10, 40, 20, 30}) ASSERT_TRUE(impl->Add(v).ok());
    EXPECT_THAT(impl->compactors(),
                ElementsAre(IsEmpty(), ::testing::ElementsAreArray(c.kept)));
    EXPECT_EQ(impl->stored_count(), static_cast<int32_t>(c.kept.size()));
    EXPECT_EQ(impl->value_bytes(), 8 * static_cast<int64_t>(c.kept.size()));
    // One draw, unlike k = 3: here level 0 keeps a capacity of at least 3 under the new top, so no
    // sampler starts and compacts it first.
    EXPECT_EQ(bits.draws(), 1u);
    ExpectInvariants(*impl);
  }
}

TEST(KllQuantileImplTest, LargeKGrowsNineteenLevelsBeforeTheSampler) {
  std::mt19937_64 random(1);
  auto impl = MakeImpl(4096, random);
  // A single set bit makes a tall stack with one stored value: the loop adds empty levels until it
  // reaches level 18.
  ASSERT_TRUE(impl->AddWeighted(5, int64_t{1} << 18).ok());
  EXPECT_EQ(impl->compactors().size(), 19u);
  EXPECT_EQ(impl->sampler(), nullptr);
  int32_t total = 0;
  for (int32_t depth = 0; depth < 19; ++depth) {
    total += LevelCapacity(4096, depth);
  }
  EXPECT_EQ(impl->total_capacity(), total);

  // The twentieth level would have capacity 2: the sampler takes level 0.
  ASSERT_TRUE(impl->AddWeighted(6, int64_t{1} << 19).ok());
  EXPECT_EQ(impl->compactors().size(), 20u);
  ASSERT_NE(impl->sampler(), nullptr);
  EXPECT_EQ(impl->sampler()->log_capacity(), 1);
  // Levels 1 to 19 now have the depths that levels 0 to 18 had, so the same nineteen capacities
  // are summed.
  EXPECT_EQ(impl->total_capacity(), total);
  EXPECT_THAT(impl->compactors()[18], ElementsAre(5));
  EXPECT_THAT(impl->compactors()[19], ElementsAre(6));
  ExpectInvariants(*impl);
}

TEST(KllQuantileImplTest, WeightedAddPlacesOneValuePerSetBit) {
  std::mt19937_64 random(1);
  auto impl = MakeImpl(100, random);
  ASSERT_TRUE(impl->AddWeighted(7, 13).ok());
  EXPECT_THAT(impl->compactors(),
              ElementsAre(ElementsAre(7), IsEmpty(), ElementsAre(7), ElementsAre(7)));
  EXPECT_EQ(impl->stored_count(), 3);

  // Zero and negative weights add nothing.
  ASSERT_TRUE(impl->AddWeighted(8, 0).ok());
  // The early return matters here: cast to uint64_t, -5 has its top bit set, and the loop would
  // add levels up to 63.
  ASSERT_TRUE(impl->AddWeighted(8, -5).ok());
  EXPECT_EQ(impl->stored_count(), 3);
  ExpectInvariants(*impl);
}

TEST(KllQuantileImplTest, WeightedAddGivesTheRemainderToTheSampler) {
  std::mt19937_64 random(1);
  auto impl = MakeImpl(100, random);
  // The lowest real level is also the top here, so each call adds a level before compacting: one
  // level becomes two, then three, and level 2 is the one left with capacity.
  impl->GrowSampler();
  impl->GrowSampler();
  ASSERT_EQ(impl->sampler()->capacity(), 4);
  ASSERT_EQ(impl->compactors().size(), 3u);

  // 13 % 4 = 1 goes to the reservoir; 13 / 4 = 3, binary 11, starts at level 2 and gives values of
  // weight 4 and 8.
  ASSERT_TRUE(impl->AddWeighted(7, 13).ok());
  EXPECT_EQ(impl->sampler()->sampled_weight(), 1);
  EXPECT_EQ(impl->sampler()->sampled_item(), 7);
  EXPECT_THAT(impl->compactors(), ElementsAre(IsEmpty(), IsEmpty(), ElementsAre(7),
                                              ElementsAre(7)));
  ExpectInvariants(*impl);

  // A multiple of the capacity leaves the sampler alone.
  ASSERT_TRUE(impl->AddWeighted(9, 4).ok());
  EXPECT_EQ(impl->sampler()->sampled_weight(), 1);
  EXPECT_THAT(impl->compactors()[2], ElementsAre(7, 9));
}

TEST(KllQuantileImplTest, SamplerEmitsOneValueAtItsLevelWhenFull) {
  std::mt19937_64 random(3);
  auto impl = MakeImpl(100, random);
  impl->GrowSampler();  // capacity 2, real levels from 1
  ASSERT_TRUE(impl->Add(4).ok());
  EXPECT_EQ(impl->sampler()->sampled_weight(), 1);
  EXPECT_EQ(impl->sampler()->sampled_item(), 4);  // the first draw is in [0, 1)
  // The second value brings the reservoir to its capacity of 2, and the surviving item moves to
  // level 1, where its weight of 2 stands for both.
  ASSERT_TRUE(impl->Add(5).ok());
  EXPECT_EQ(impl->sampler()->sampled_weight(), 0);
  ASSERT_EQ(impl->compactors()[1].size(), 1u);
  EXPECT_THAT(impl->compactors()[1][0], ::testing::AnyOf(4, 5));
  EXPECT_EQ(RepresentedWeight(*impl), 2);
}

TEST(KllQuantileImplTest, TooManyLevelsIsOutOfRangeAfterThePlacement) {
  std::mt19937_64 random(1);
  auto impl = MakeImpl(100, random);
  ASSERT_TRUE(impl->AddWeighted(1, int64_t{1} << 61).ok());
  EXPECT_EQ(impl->compactors().size(), 62u);
  // The level count is checked after the value is placed and nothing is rolled back, so a caller
  // that gets this error holds a changed sketch.
  const absl::Status status = impl->AddWeighted(1, int64_t{1} << 62);
  EXPECT_EQ(status.code(), absl::StatusCode::kOutOfRange);
  EXPECT_EQ(status.message(),
            "Exceeded capacity of the KLL aggregator: the resulting sketch "
            "would have 63 compactors but at most 62 are allowed.");
  EXPECT_EQ(impl->compactors().size(), 63u);
  EXPECT_EQ(impl->stored_count(), 2);
}

TEST(KllQuantileImplTest, MergeLowersParametersOnlyFromAStackOfSeveralLevels) {
  std::mt19937_64 random(1);
  auto impl = MakeImpl(200, random, /*inv_eps=*/500);
  auto one_level = MakeImpl(50, random, /*inv_eps=*/10);
  ASSERT_TRUE(one_level->Add(1).ok());
  ASSERT_TRUE(impl->MergeFrom(*one_level).ok());
  EXPECT_EQ(impl->k(), 200);
  EXPECT_EQ(impl->inv_eps(), 500);
  EXPECT_EQ(impl->stored_count(), 1);

  auto two_levels = MakeImpl(50, random, /*inv_eps=*/10);
  // 3 is binary 11, which fills two levels; that is enough for the next merge to take the smaller
  // k and inv_eps before it appends the levels.
  ASSERT_TRUE(two_levels->AddWeighted(2, 3).ok());
  ASSERT_TRUE(impl->MergeFrom(*two_levels).ok());
  EXPECT_EQ(impl->k(), 50);
  EXPECT_EQ(impl->inv_eps(), 10);
  EXPECT_THAT(impl->compactors(), ElementsAre(ElementsAre(1, 2), ElementsAre(2)));
  ExpectInvariants(*impl);
}

TEST(KllQuantileImplTest, LoweredKRefitsTheCapacities) {
  std::mt19937_64 random(11);
  auto big = MakeImpl(4096, random);
  for (int64_t v = 0; v < 20000; ++v) ASSERT_TRUE(big->Add(v % 97).ok());
  auto small = MakeImpl(3, random);
  for (int64_t v = 0; v < 100; ++v) ASSERT_TRUE(small->Add(v).ok());
  ASSERT_GT(small->compactors().size(), 1u);

  const int64_t weight = RepresentedWeight(*big) + RepresentedWeight(*small);
  // At k = 3 the top level alone has a capacity of 3 or more, so the sampler takes over the levels
  // below it one at a time, compacting each upward, before the levels of `small` are appended.
  ASSERT_TRUE(big->MergeFrom(*small).ok());
  EXPECT_EQ(big->k(), 3);
  ExpectInvariants(*big);
  // A sketch of k = 3 holds fewer than 3 values at its levels of capacity.
  EXPECT_LT(big->stored_count(), 3 + big->sampler()->log_capacity());
  // The bound is loose because compacting a level of one value either doubles that value's weight
  // or drops it.
  EXPECT_GT(RepresentedWeight(*big), weight / 4);
}

TEST(KllQuantileImplTest, MergeTakesTheOtherSamplerGrowingOwnFirst) {
  std::mt19937_64 random(5);
  auto impl = MakeImpl(100, random);
  auto other = MakeImpl(100, random);
  for (int i = 0; i < 3; ++i) other->GrowSampler();  // capacity 8
  for (int64_t v = 0; v < 5; ++v) ASSERT_TRUE(other->Add(v).ok());
  ASSERT_EQ(other->sampler()->sampled_weight(), 5);

  // The own sampler grows through capacities 2, 4 and 8 first, so the weight of 5 fits in the
  // reservoir and stays there.
  ASSERT_TRUE(impl->MergeFrom(*other).ok());
  ASSERT_NE(impl->sampler(), nullptr);
  EXPECT_EQ(impl->sampler()->capacity(), 8);
  EXPECT_EQ(impl->sampler()->sampled_weight(), 5);
  EXPECT_EQ(RepresentedWeight(*impl), 5);
  ExpectInvariants(*impl);
}

TEST(KllQuantileImplTest, MergeIntoItselfDoublesTheContent) {
  std::mt19937_64 random(5);
  auto impl = MakeImpl(100, random);
  for (int64_t v = 0; v < 10; ++v) ASSERT_TRUE(impl->Add(v).ok());
  // The merge reads a copy of the levels, since std::vector::insert must not be given a range of
  // the vector it changes. Twenty values stay below the capacity of 100, so nothing is compacted.
  ASSERT_TRUE(impl->MergeFrom(*impl).ok());
  EXPECT_EQ(impl->stored_count(), 20);
  EXPECT_EQ(RepresentedWeight(*impl), 20);
  ExpectInvariants(*impl);
}

TEST(KllQuantileImplTest, ResetKeepsTheLoweredK) {
  std::mt19937_64 random(5);
  auto impl = MakeImpl(100, random);
  auto other = MakeImpl(20, random, 7);
  // 6 is binary 110, which makes three levels, and a stack of more than one level is what passes
  // on its k and inv_eps.
  ASSERT_TRUE(other->AddWeighted(1, 6).ok());
  for (int64_t v = 0; v < 1000; ++v) ASSERT_TRUE(impl->Add(v).ok());
  ASSERT_TRUE(impl->MergeFrom(*other).ok());
  impl->Reset();
  EXPECT_EQ(impl->k(), 20);
  EXPECT_EQ(impl->inv_eps(), 7);
  EXPECT_EQ(impl->sampler(), nullptr);
  EXPECT_EQ(impl->compactors().size(), 1u);
  EXPECT_EQ(impl->stored_count(), 0);
  EXPECT_EQ(impl->value_bytes(), 0);
  EXPECT_EQ(impl->total_capacity(), 20);
}

TEST(KllQuantileImplTest, SameSeedSameCallsSameLevels) {
  auto run = [](uint64_t seed) {
    std::mt19937_64 random(seed);
    auto impl = MakeImpl(50, random);
    // The input has its own fixed seed, so two runs can differ through the sketch's draws alone.
    std::mt19937_64 values(99);
    for (int i = 0; i < 5000; ++i) {
      // EXPECT_TRUE, because a fatal assertion needs a function returning void and this lambda
      // returns the levels.
      EXPECT_TRUE(impl->Add(static_cast<int64_t>(values() % 1000)).ok());
    }
    return impl->compactors();
  };
  EXPECT_EQ(run(4), run(4));
  EXPECT_NE(run(4), run(5));
}

// Random sequences of adds, weighted adds, merges between sketches of
// different k and resets keep every invariant.
TEST(KllQuantileImplTest, InvariantsHoldAfterRandomOperations) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    // A separate generator keeps the sequence of operations independent of how many draws the
    // sketches make.
    std::mt19937_64 choices(seed * 1000);
    const int32_t ks[] = {3, 4, 7, 20, 200};
    std::vector<std::unique_ptr<KllQuantileImpl>> impls;
    std::vector<int64_t> added;
    for (int32_t k : ks) {
      impls.push_back(MakeImpl(k, random));
      added.push_back(0);
    }
    for (int step = 0; step < 400; ++step) {
      const size_t a = choices() % impls.size();
      KllQuantileImpl& impl = *impls[a];
      switch (choices() % 10) {
        case 0: {
          // b may equal a, so merges of a sketch into itself are in the mix.
          const size_t b = choices() % impls.size();
          ASSERT_TRUE(impl.MergeFrom(*impls[b]).ok());
          added[a] += added[b];
          break;
        }
        case 1: {
          const int64_t weight = static_cast<int64_t>(choices() % 100000);
          ASSERT_TRUE(impl.AddWeighted(static_cast<int64_t>(choices()), weight).ok());
          added[a] += weight;
          break;
        }
        case 2:
          if (choices() % 20 == 0) {
            impl.Reset();
            added[a] = 0;
          }
          break;
        default:
          for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(impl.Add(static_cast<int64_t>(choices() % 5000)).ok());
          }
          added[a] += 50;
          break;
      }
      ExpectInvariants(impl);
      // Stops at the first broken step, with the seed in the trace, instead of reporting its
      // after-effects.
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }
}

// Among sketches of one k, merges and weighted adds keep the represented
// weight close to the added weight.
TEST(KllQuantileImplTest, WeightFollowsTheAddedWeight) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    std::mt19937_64 choices(seed + 77);
    std::vector<std::unique_ptr<KllQuantileImpl>> impls;
    for (int i = 0; i < 4; ++i) impls.push_back(MakeImpl(200, random));
    std::vector<int64_t> added(impls.size(), 0);
    for (int step = 0; step < 200; ++step) {
      const size_t a = choices() % impls.size();
      if (choices() % 8 == 0) {
        // The offset is 1 to 3 modulo 4, so b differs from a: for a = 3 it is 0, 1 or 2.
        const size_t b = (a + 1 + choices() % 3) % impls.size();
        ASSERT_TRUE(impls[a]->MergeFrom(*impls[b]).ok());
        added[a] += added[b];
      } else if (choices() % 4 == 0) {
        const int64_t weight = static_cast<int64_t>(choices() % 1000);
        ASSERT_TRUE(impls[a]->AddWeighted(1, weight).ok());
        added[a] += weight;
      } else {
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(impls[a]->Add(i).ok());
        added[a] += 500;
      }
    }
    for (size_t i = 0; i < impls.size(); ++i) {
      ExpectInvariants(*impls[i]);
      const double ratio =
          static_cast<double>(RepresentedWeight(*impls[i])) / added[i];
      // The tolerance covers compactions of odd-sized levels, which shift the weight up or down by
      // one value's worth. added[i] has to be nonzero, as 0 / 0 is NaN and fails the check.
      EXPECT_NEAR(ratio, 1.0, 0.1) << "added " << added[i];
    }
  }
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
