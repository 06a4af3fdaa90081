// Per-process counters from /proc as the formatted process performance data
// reports them: CPU percent of one processor over a sample interval, the
// working set and its private part.
#ifndef KEST_PLATFORM_WIN32_PROCESS_COUNTERS_H_
#define KEST_PLATFORM_WIN32_PROCESS_COUNTERS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "absl/time/time.h"

namespace kest::win32 {

struct ProcessCounters {
  uint32_t id;
  // The counter instance name: the command name, with "#1", "#2", ... on
  // the second and later processes of the same name (in id order).
  std::string name;
  uint64_t percent_processor_time;  // 100 = one processor's full time
  uint64_t working_set;             // resident bytes
  uint64_t working_set_private;     // resident bytes not shared with others
};

inline constexpr absl::Duration kCounterSampleInterval = absl::Milliseconds(100);

// Samples every process twice, `interval` apart, and gives the "Idle" row
// (the idle time of all processors), one row per process that is in the
// second sample (a process that began between the samples counts its CPU
// from its start) in id order, and the "_Total" row (the sums); Idle and
// _Total both have id 0.
std::vector<ProcessCounters> SampleProcessCounters(
    absl::Duration interval = kCounterSampleInterval);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PROCESS_COUNTERS_H_
