// The key function that gives absl::LogSink's vtable one home.
#include "base/log/log_sink.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

void LogSink::KeyFunction() const {}

ABSL_NAMESPACE_END
}  // namespace absl
