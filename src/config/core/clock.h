// experiments::vantarel::Clock: the configuration core's wall clock, and the
// microsecond time point it and the core's last-sync time use.
#ifndef KEST_CONFIG_CORE_CLOCK_H_
#define KEST_CONFIG_CORE_CLOCK_H_

#include <chrono>

namespace experiments {
namespace vantarel {

// A system-clock time point counting microseconds since the Unix epoch in a
// signed 64-bit integer. TimePointMicros::min() means "never".
using TimePointMicros = std::chrono::time_point<std::chrono::system_clock,
                                              std::chrono::microseconds>;

// Distinct from abseil's clock interface: the core reads the time only here.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current wall-clock time. May go back when the system clock does.
  virtual TimePointMicros Now() = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_CLOCK_H_
