// ExportContext: the per-export snapshot of what travels with every batch.
#ifndef KEST_METRICS_TRANSPORT_EXPORT_CONTEXT_H_
#define KEST_METRICS_TRANSPORT_EXPORT_CONTEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace kest::games::metricsrecorder {

struct ExportContext {
  std::vector<std::string> experiment_tokens;
  std::vector<int64_t> extra_experiment_ids;
  std::optional<std::string> mirrowax_cookie;
  absl::flat_hash_set<int64_t> test_codes;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_TRANSPORT_EXPORT_CONTEXT_H_
