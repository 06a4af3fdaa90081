// Session ids, the random-string draw they come from, and the session's
// record-index counter.
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "metrics/session/random_string.h"
#include "metrics/session/session.h"
#include "metrics/session/session_id_generator.h"

namespace kest::games::metricsrecorder {
namespace {

// Hands out the given values, then all ones, counting the draws.
class ScriptedBits {
 public:
  using result_type = uint64_t;
  explicit ScriptedBits(std::vector<uint64_t> values)
      : values_(std::move(values)) {}
  // The range covers all 64 bits, so a 64-bit draw through the bit generator reference takes
  // exactly one scripted value and draws() can be checked exactly.
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() {
    return std::numeric_limits<result_type>::max();
  }
  result_type operator()() {
    const size_t i = draws_++;
    // All ones means groups of 31, which a 26-letter alphabet skips. A script must hold enough
    // usable groups for the requested length, or the drawing loop would not end.
    return i < values_.size() ? values_[i] : ~uint64_t{0};
  }
  size_t draws() const { return draws_; }

 private:
  std::vector<uint64_t> values_;
  size_t draws_ = 0;
};

// Five-bit groups, lowest first.
uint64_t Groups(std::vector<uint64_t> groups) {
  uint64_t value = 0;
  // Group i fills the bits from 5 * i up, so {10, 11} gives 10 + 11 * 32 = 362. Each group must be
  // below 32 or it would spill into the next.
  for (size_t i = 0; i < groups.size(); ++i) value |= groups[i] << (5 * i);
  return value;
}

TEST(GenerateRandomStringTest, TakesFiveBitGroupsAndSkipsThoseOutOfRange) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  // 26..31 are skipped; the 13th group is never taken (12 per draw); the
  // rest of the second draw is discarded once the string is full.
  ScriptedBits bits({Groups({0, 26, 25, 31, 1, 2, 3, 4, 5, 6, 7, 8}) |
                         (uint64_t{9} << 60),
                     Groups({10, 11, 12})});
  // The first draw yields ten letters, "azbcdefghi", and the second adds "klm". The missing j
  // (index 9) shows that the top four bits of the first draw were left alone.
  EXPECT_EQ(GenerateRandomString(13, alphabet, bits), "azbcdefghiklm");
  EXPECT_EQ(bits.draws(), 2u);
}

TEST(GenerateRandomStringTest, DrawsNothingWhenNothingIsLeftToChance) {
  ScriptedBits bits({});
  EXPECT_EQ(GenerateRandomString(0, "abc", bits), "");
  EXPECT_EQ(GenerateRandomString(4, "q", bits), "qqqq");
  EXPECT_EQ(GenerateRandomString(4, "", bits), "");
  EXPECT_EQ(bits.draws(), 0u);
}

void ExpectSessionId(const std::string& id) {
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz"),
            std::string::npos)
      << id;
}

// Two separate generator objects draw from one source, so their ids are successive draws and not
// two copies of the same sequence.
TEST(SessionIdGeneratorTest, IdsAre36LettersAndDiffer) {
  BaseSessionIdGenerator first;
  BaseSessionIdGenerator second;
  const std::string a = first.GenerateSessionId();
  const std::string b = second.GenerateSessionId();
  ExpectSessionId(a);
  ExpectSessionId(b);
  EXPECT_NE(a, b);
}

// The shared generator is serialised: the thread build sees no race.
TEST(SessionIdGeneratorTest, GeneratorsOnManyThreadsShareTheSourceSafely) {
  // Sized before the threads start: each thread writes only its own element, and the references
  // stay valid because the vector does not grow.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::string& id : ids) {
    // The loop variable is itself a reference, so the capture refers to the vector element and
    // outlasts the loop step.
    threads.emplace_back([&id] {
      BaseSessionIdGenerator generator;
      for (int i = 0; i < 100; ++i) id = generator.GenerateSessionId();
    });
  }
  // All threads must have finished before the ids are read below.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& id : ids) ExpectSessionId(id);
}

TEST(SessionTest, RecordIndexesCountFromZero) {
  auto invariants = std::make_unique<SessionInvariants>();
  invariants->mutable_kest_arcade()->set_app_version("3");
  // The two start values differ in kind and size, so a mix-up between the wall and steady clocks
  // would show.
  Session session("id", absl::FromUnixSeconds(5), 77, std::move(invariants));
  EXPECT_EQ(session.NextRecordIndex(), 0);
  EXPECT_EQ(session.NextRecordIndex(), 1);
  EXPECT_EQ(session.session_id(), "id");
  EXPECT_EQ(session.start_time(), absl::FromUnixSeconds(5));
  EXPECT_EQ(session.steady_start(), 77);
  ASSERT_TRUE(session.has_invariants());
  EXPECT_EQ(session.invariants()->kest_arcade().app_version(), "3");
  EXPECT_FALSE(Session("id", absl::UnixEpoch(), 0, nullptr).has_invariants());
}

}  // namespace
}  // namespace kest::games::metricsrecorder
