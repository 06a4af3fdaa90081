// Collection of one utility log line and the registry of read-only literal
// ranges whose texts become segments.
#include "base/utility_logger/utility_log_message.h"

#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/utility_logger/logger_impl.h"

namespace tarno {
namespace internal {
namespace {

class LiteralRanges {
 public:
  void Add(const char* begin, const char* end) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    ranges_.emplace_back(begin, end);
  }

  bool Contains(const char* text) const ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    for (const auto& [begin, end] : ranges_) {
      // std::less gives a total order over unrelated pointers.
      if (!std::less<const char*>()(text, begin) &&
          std::less<const char*>()(text, end)) {
        return true;
      }
    }
    return false;
  }

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::pair<const char*, const char*>> ranges_
      ABSL_GUARDED_BY(mutex_);
};

// Created empty on first use and never destroyed.
LiteralRanges& GetLiteralRanges() {
  static LiteralRanges* const ranges = new LiteralRanges;
  return *ranges;
}

}  // namespace

void RegisterReadOnlyLiteralRange(const char* begin, const char* end) {
  GetLiteralRanges().Add(begin, end);
}

UtilityLogMessage::UtilityLogMessage(const LogSite& site, int level)
    : site_(site), level_(level) {
  stream_ << std::boolalpha;
}

UtilityLogMessage::~UtilityLogMessage() {
  GetLogger()->Log(level_, site_, std::nullopt, stream_.str(), segments_);
}

UtilityLogMessage& UtilityLogMessage::operator<<(const char* text) {
  if (text == nullptr) {
    stream_ << "(null)";
    return *this;
  }
  if (GetLiteralRanges().Contains(text)) {
    segments_.push_back(
        {static_cast<size_t>(stream_.tellp()), std::strlen(text)});
  }
  stream_ << text;
  return *this;
}

}  // namespace internal
}  // namespace tarno
