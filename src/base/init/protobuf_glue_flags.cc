// Flags of protobuf's arena sampling. This protobuf release has no arena
// sampler, so the update callbacks only read the values.
#include <cstdint>

#include "absl/flags/flag.h"

ABSL_FLAG(bool, pbarenaz_sample_enabled, true,
          "If true, a sample of protobuf arenas records statistics.")
    .OnUpdate([] { (void)absl::GetFlag(FLAGS_pbarenaz_sample_enabled); });

ABSL_FLAG(int32_t, pbarenaz_sample_parameter, 1024,
          "One in this many protobuf arenas is sampled.")
    .OnUpdate([] { (void)absl::GetFlag(FLAGS_pbarenaz_sample_parameter); });

ABSL_FLAG(int32_t, pbarenaz_max_samples, 1048576,
          "Largest number of protobuf arenas sampled at once.")
    .OnUpdate([] { (void)absl::GetFlag(FLAGS_pbarenaz_max_samples); });
