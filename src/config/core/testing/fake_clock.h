// FakeClock: a core Clock for tests whose time changes only when set.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_CLOCK_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "absl/time/time.h"
#include "config/core/clock.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. Starts at `start` (the Unix epoch by default).
class FakeClock : public Clock {
 public:
  explicit FakeClock(absl::Time start = absl::UnixEpoch())
      : micros_(absl::ToUnixMicros(start)) {}

  TimePointMicros Now() override {
    return TimePointMicros(std::chrono::microseconds(micros_.load()));
  }

  // Sets the time, forward or back.
  void SetTime(absl::Time t) { micros_.store(absl::ToUnixMicros(t)); }
  // Moves the time by `d`, which may be negative.
  void Advance(absl::Duration d) {
    micros_.fetch_add(absl::ToInt64Microseconds(d));
  }
  absl::Time time() const { return absl::FromUnixMicros(micros_.load()); }

 private:
  std::atomic<int64_t> micros_;
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_CLOCK_H_
