// Verbosity levels: the global level, the per-pattern levels, and the list of
// every VLOG site whose cached level they update.
#include "base/log/vlog_is_on.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/log/globals.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

// Glob match with '*' (any run) and '?' (any one character).
bool GlobMatches(absl::string_view pattern, absl::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = absl::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != absl::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The file as patterns see it: without extension (everything from the first
// '.' of the base name), and without directories unless the pattern has a
// '/'.
absl::string_view ModuleOf(absl::string_view file, bool whole_path) {
  const std::size_t slash = file.find_last_of("/\\");
  const std::size_t base = slash == absl::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = file.find('.', base);
  const absl::string_view stem =
      file.substr(0, dot == absl::string_view::npos ? file.size() : dot);
  return whole_path ? stem : stem.substr(base);
}

}  // namespace

// Owns the levels and the site list. Sites are pushed at the front and never
// leave, so a walk of the list needs no lock beyond the levels' mutex.
class VLogSiteRegistry {
 public:
  static VLogSiteRegistry& Get() {
    static VLogSiteRegistry* const registry = new VLogSiteRegistry;
    return *registry;
  }

  // Computes the site's level, publishes it in the site and links the site.
  int Register(VLogSite* site) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    const int level = LevelForLocked(site->file());
    site->v_.store(level, std::memory_order_relaxed);
    // A site reaches SlowIsEnabled on several threads at once at most until
    // it is linked; link it only once.
    if (!IsLinkedLocked(site)) {
      site->next_.store(head_, std::memory_order_relaxed);
      head_ = site;
    }
    return level;
  }

  int SetGlobal(int level) ABSL_LOCKS_EXCLUDED(mu_) {
    level = Storable(level);
    absl::MutexLock lock(&mu_);
    const int previous = global_level_;
    global_level_ = level;
    UpdateSitesLocked();
    return previous;
  }

  int SetPattern(absl::string_view pattern, int level)
      ABSL_LOCKS_EXCLUDED(mu_) {
    level = Storable(level);
    absl::MutexLock lock(&mu_);
    int previous = global_level_;
    for (auto it = patterns_.begin(); it != patterns_.end(); ++it) {
      if (it->first == pattern) {
        previous = it->second;
        patterns_.erase(it);
        break;
      }
    }
    // The most recent pattern is tried first.
    patterns_.insert(patterns_.begin(), {std::string(pattern), level});
    UpdateSitesLocked();
    return previous;
  }

 private:
  // INT_MAX marks a site's level as not yet computed, so no level is stored
  // as INT_MAX.
  static int Storable(int level) {
    return level == VLogSite::kUninitialized ? level - 1 : level;
  }

  int LevelForLocked(const char* file) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    for (const auto& [pattern, level] : patterns_) {
      const bool whole_path =
          pattern.find_first_of("/\\") != std::string::npos;
      if (GlobMatches(pattern, ModuleOf(file, whole_path))) return level;
    }
    return global_level_;
  }

  bool IsLinkedLocked(const VLogSite* site) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    for (const VLogSite* s = head_; s != nullptr;
         s = s->next_.load(std::memory_order_relaxed)) {
      if (s == site) return true;
    }
    return false;
  }

  void UpdateSitesLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    for (VLogSite* s = head_; s != nullptr;
         s = s->next_.load(std::memory_order_relaxed)) {
      s->v_.store(LevelForLocked(s->file()), std::memory_order_relaxed);
    }
  }

  absl::Mutex mu_;
  int global_level_ ABSL_GUARDED_BY(mu_) = 0;
  // Most recent first.
  std::vector<std::pair<std::string, int>> patterns_ ABSL_GUARDED_BY(mu_);
  VLogSite* head_ ABSL_GUARDED_BY(mu_) = nullptr;
};

bool VLogSite::SlowIsEnabled(int level) {
  return level <= VLogSiteRegistry::Get().Register(this);
}

}  // namespace log_internal

int SetGlobalVLogLevel(int log_level) {
  return log_internal::VLogSiteRegistry::Get().SetGlobal(log_level);
}

int SetVLogLevel(absl::string_view module_pattern, int log_level) {
  return log_internal::VLogSiteRegistry::Get().SetPattern(module_pattern,
                                                          log_level);
}

ABSL_NAMESPACE_END
}  // namespace absl
