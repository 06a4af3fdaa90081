// The process-wide real-time absl::Clock.
#include "base/time/clock.h"

#include "absl/base/attributes.h"
#include "absl/time/clock.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace {

class RealTimeClock final : public Clock {
 public:
  absl::Time TimeNow() override { return absl::Now(); }

  void Sleep(absl::Duration d) override {
    if (d > absl::ZeroDuration()) absl::SleepFor(d);
  }

  void SleepUntil(absl::Time wakeup_time) override {
    // Sleeping may end a little early; loop until the time has come.
    for (absl::Duration d = wakeup_time - absl::Now(); d > absl::ZeroDuration();
         d = wakeup_time - absl::Now()) {
      absl::SleepFor(d);
    }
  }

  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override {
    return mu->AwaitWithDeadline(cond, deadline);
  }
};

}  // namespace

Clock::~Clock() = default;

Clock& Clock::GetRealClock() {
  static Clock* const clock = new RealTimeClock();
  return *clock;
}

ABSL_NAMESPACE_END
}  // namespace absl
