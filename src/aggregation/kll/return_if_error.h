// KLL_RETURN_IF_ERROR: passes a failure up unchanged in code and message, with
// the location of the step that passes it on added by the status builder.
#ifndef KEST_AGGREGATION_KLL_RETURN_IF_ERROR_H_
#define KEST_AGGREGATION_KLL_RETURN_IF_ERROR_H_

#include <utility>

#include "absl/status/status.h"
#include "base/status/status_builder.h"

#define KLL_RETURN_IF_ERROR(expr)                                   \
  do {                                                              \
    ::absl::Status kll_return_if_error_status = (expr);             \
    if (!kll_return_if_error_status.ok()) {                         \
      return ::util::StatusBuilder(                                 \
          std::move(kll_return_if_error_status));                   \
    }                                                               \
  } while (false)

#endif  // KEST_AGGREGATION_KLL_RETURN_IF_ERROR_H_
