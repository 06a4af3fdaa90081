// Thread-local name provider and context text of the utility logger.
#include "base/utility_logger/thread_identity.h"

#include <string>

#include "absl/strings/string_view.h"

namespace tarno {
namespace internal {
namespace {

thread_local const ThreadNameProvider* current_name_provider = nullptr;
thread_local std::string current_context;

}  // namespace

void SetCurrentThreadNameProvider(const ThreadNameProvider* provider) {
  current_name_provider = provider;
}

std::string CurrentThreadName() {
  if (current_name_provider == nullptr) return "NonTarnoThread";
  return current_name_provider->ThreadName();
}

void SetCurrentContext(absl::string_view context) {
  current_context.assign(context.data(), context.size());
}

std::string CurrentContext() { return current_context; }

}  // namespace internal
}  // namespace tarno
