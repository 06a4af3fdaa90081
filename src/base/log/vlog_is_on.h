// VLOG_IS_ON(n) and the per-site verbosity cache behind it.
#ifndef KEST_BASE_LOG_VLOG_IS_ON_H_
#define KEST_BASE_LOG_VLOG_IS_ON_H_

#include <atomic>
#include <climits>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/base/optimization.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// Caches the verbosity level of one file. The cache starts at INT_MAX ("not
// yet computed"); the first query computes the level and registers the site,
// and every later SetGlobalVLogLevel/SetVLogLevel updates it. A site must live
// until the process ends (static storage, or never freed).
class VLogSite {
 public:
  // `file` must outlive the site (a string literal such as __FILE__).
  explicit constexpr VLogSite(const char* file)
      : file_(file), v_(kUninitialized), next_(nullptr) {}

  VLogSite(const VLogSite&) = delete;
  VLogSite& operator=(const VLogSite&) = delete;

  // True when VLOG(level) should log at this site.
  bool IsEnabled(int level) {
    const int cached = v_.load(std::memory_order_relaxed);
    if (ABSL_PREDICT_TRUE(level > cached)) return false;
    if (ABSL_PREDICT_TRUE(cached != kUninitialized)) return true;
    return SlowIsEnabled(level);
  }

  const char* file() const { return file_; }

 private:
  friend class VLogSiteRegistry;

  static constexpr int kUninitialized = INT_MAX;

  bool SlowIsEnabled(int level);

  const char* const file_;
  std::atomic<int> v_;
  // Next site in the process-wide list; written once, before publication.
  std::atomic<VLogSite*> next_;
};

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

// True when VLOG(verbose_level) at this statement would log.
#define VLOG_IS_ON(verbose_level)                                        \
  ([]() -> ::absl::log_internal::VLogSite* {                             \
    ABSL_CONST_INIT static ::absl::log_internal::VLogSite kest_vlog_site( \
        __FILE__);                                                       \
    return &kest_vlog_site;                                              \
  }()->IsEnabled(verbose_level))

#endif  // KEST_BASE_LOG_VLOG_IS_ON_H_
