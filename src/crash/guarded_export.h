// Runs an export's body, printing any exception that leaves it before
// passing it on to the caller.
#ifndef KEST_CRASH_GUARDED_EXPORT_H_
#define KEST_CRASH_GUARDED_EXPORT_H_

#include <cstdio>
#include <exception>
#include <utility>

namespace crash_reporter {

template <typename Body>
auto InvokeGuardedExport(const char* export_name, Body&& body)
    -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CrashReporting: exception in %s: %s\n", export_name,
                 error.what());
    std::fflush(stderr);
    throw;
  } catch (...) {
    std::fprintf(stderr, "CrashReporting: exception in %s\n", export_name);
    std::fflush(stderr);
    throw;
  }
}

}  // namespace crash_reporter

#endif  // KEST_CRASH_GUARDED_EXPORT_H_
