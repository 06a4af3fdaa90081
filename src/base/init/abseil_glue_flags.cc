// Flags that configure abseil itself. Their update callbacks run when the flag
// is registered, so the defaults below are the settings the process runs with.
#include <cstdint>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/flag.h"
#include "absl/strings/internal/cord_internal.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/synchronization/mutex.h"
#include "base/init/environment.h"

namespace {

// Read once: the flag's default generator may run more than once.
int32_t SynchDeadlockDetectionDefault() {
  static const int32_t value =
      murvo::Int32FromEnvironmentQuietly("VOSTRA_SYNCH_DEADLOCK_DETECTION", 2);
  return value;
}

}  // namespace

ABSL_FLAG(bool, synch_check_invariants, false,
          "If true, abseil mutexes check their invariants on every operation.")
    .OnUpdate([] {
      absl::EnableMutexInvariantDebugging(
          absl::GetFlag(FLAGS_synch_check_invariants));
    });

// Read only: nothing in the process acts on the mode.
ABSL_FLAG(int32_t, synch_deadlock_detection, SynchDeadlockDetectionDefault(),
          "Deadlock detection of abseil mutexes: 0 off, 1 report, 2 abort.")
    .OnUpdate([] { (void)absl::GetFlag(FLAGS_synch_deadlock_detection); });

ABSL_FLAG(int32_t, cordz_mean_interval, 50000,
          "Mean number of cords created between two sampled cords.")
    .OnUpdate([] {
      absl::cord_internal::set_cordz_mean_interval(
          absl::GetFlag(FLAGS_cordz_mean_interval));
    });

// Read only: this abseil release offers no switch for moved-in strings.
ABSL_FLAG(bool, cord_steals_from_rvalue_strings, false,
          "If true, a cord built from a moved-in string takes over its buffer.")
    .OnUpdate([] { (void)absl::GetFlag(FLAGS_cord_steals_from_rvalue_strings); });

ABSL_FLAG(bool, cord_shallow_subcords, false,
          "If true, sub-cords share the nodes of their parent cord.")
    .OnUpdate([] {
      absl::cord_internal::enable_shallow_subcords(
          absl::GetFlag(FLAGS_cord_shallow_subcords));
    });

ABSL_FLAG(bool, hashtablez_sample_enabled, true,
          "If true, a sample of abseil hash tables records statistics.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezEnabled(
          absl::GetFlag(FLAGS_hashtablez_sample_enabled));
    });

ABSL_FLAG(int32_t, hashtablez_sample_parameter, 1024,
          "One in this many abseil hash tables is sampled.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezSampleParameter(
          absl::GetFlag(FLAGS_hashtablez_sample_parameter));
    });

ABSL_FLAG(int32_t, hashtablez_max_samples, 1048576,
          "Largest number of abseil hash tables sampled at once.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezMaxSamples(
          absl::GetFlag(FLAGS_hashtablez_max_samples));
    });
