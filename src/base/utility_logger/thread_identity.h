// The calling thread's name and context text, shown in every utility log
// line's prefix.
#ifndef KEST_BASE_UTILITY_LOGGER_THREAD_IDENTITY_H_
#define KEST_BASE_UTILITY_LOGGER_THREAD_IDENTITY_H_

#include <string>

#include "absl/strings/string_view.h"

namespace tarno {
namespace internal {

// Installed per thread by the threads of the utility library.
class ThreadNameProvider {
 public:
  virtual ~ThreadNameProvider() = default;
  // The name of the thread that installed the provider.
  virtual std::string ThreadName() const = 0;
};

// Sets the calling thread's provider (null removes it). The provider must
// outlive its installation.
void SetCurrentThreadNameProvider(const ThreadNameProvider* provider);

// The calling thread's name from its provider, else "NonTarnoThread".
std::string CurrentThreadName();

// Sets the calling thread's context text (empty clears it).
void SetCurrentContext(absl::string_view context);

// The calling thread's context text, empty when unset.
std::string CurrentContext();

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_THREAD_IDENTITY_H_
