// The registered sinks. The set is copied on write and each sink counts the
// calls running in it, so sinks are called without the registry's lock held
// while RemoveLogSink can still wait for calls on other threads to finish.
#include "base/log/log_sink_registry.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/log/log.h"
#include "base/log/log_sink_set.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

ABSL_CONST_INIT absl::Mutex g_sinks_mu(absl::kConstInit);

struct SinkRecord {
  explicit SinkRecord(LogSink* s) : sink(s) {}
  LogSink* const sink;
  // Calls of the sink running now, on any thread.
  int in_flight ABSL_GUARDED_BY(g_sinks_mu) = 0;
  bool removed ABSL_GUARDED_BY(g_sinks_mu) = false;
};

using SinkList = std::vector<std::shared_ptr<SinkRecord>>;

// Replaced as a whole, never changed in place, so a snapshot taken under the
// lock stays valid after it is released.
std::shared_ptr<const SinkList>& Sinks()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_sinks_mu) {
  static auto* const sinks =
      new std::shared_ptr<const SinkList>(std::make_shared<const SinkList>());
  return *sinks;
}

// How deeply the calling thread is nested in sink calls.
thread_local int t_sink_call_depth = 0;

// The registered sinks whose calls run on this thread, innermost last.
thread_local std::vector<const SinkRecord*> t_active_records;

class SinkCallScope {
 public:
  SinkCallScope() { ++t_sink_call_depth; }
  ~SinkCallScope() { --t_sink_call_depth; }
  SinkCallScope(const SinkCallScope&) = delete;
  SinkCallScope& operator=(const SinkCallScope&) = delete;
};

// False when the sink is already registered.
bool Add(LogSink* sink) ABSL_LOCKS_EXCLUDED(g_sinks_mu) {
  absl::MutexLock lock(&g_sinks_mu);
  const SinkList& current = *Sinks();
  for (const auto& record : current) {
    if (record->sink == sink) return false;
  }
  auto next = std::make_shared<SinkList>(current);
  next->push_back(std::make_shared<SinkRecord>(sink));
  Sinks() = std::move(next);
  return true;
}

struct NoCallsButOwn {
  bool operator()() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_sinks_mu) {
    return record->in_flight == own;
  }
  const SinkRecord* record;
  int own;
};

// False when the sink is not registered.
bool Remove(LogSink* sink) ABSL_LOCKS_EXCLUDED(g_sinks_mu) {
  absl::MutexLock lock(&g_sinks_mu);
  auto next = std::make_shared<SinkList>(*Sinks());
  auto it = std::find_if(next->begin(), next->end(),
                         [sink](const auto& r) { return r->sink == sink; });
  if (it == next->end()) return false;
  const std::shared_ptr<SinkRecord> record = *it;
  next->erase(it);
  Sinks() = std::move(next);
  record->removed = true;
  // Calls of this sink running on this thread (a sink removing itself) end
  // after we return; wait only for the others.
  const NoCallsButOwn idle{
      record.get(),
      static_cast<int>(std::count(t_active_records.begin(),
                                  t_active_records.end(), record.get()))};
  g_sinks_mu.Await(absl::Condition(&idle));
  return true;
}

// Calls `call` with each sink registered when it starts that is still
// registered when its turn comes.
template <typename Call>
void ForEachSink(Call call) ABSL_LOCKS_EXCLUDED(g_sinks_mu) {
  std::shared_ptr<const SinkList> snapshot;
  {
    absl::MutexLock lock(&g_sinks_mu);
    snapshot = Sinks();
  }
  for (const auto& record : *snapshot) {
    {
      absl::MutexLock lock(&g_sinks_mu);
      if (record->removed) continue;
      ++record->in_flight;
    }
    t_active_records.push_back(record.get());
    call(record->sink);
    t_active_records.pop_back();
    absl::MutexLock lock(&g_sinks_mu);
    --record->in_flight;
  }
}

}  // namespace

bool ThreadIsLoggingToLogSink() { return t_sink_call_depth > 0; }

void SendToSink(LogSink* sink, const LogEntry& entry) {
  SinkCallScope scope;
  sink->Send(entry);
}

void FlushSink(LogSink* sink) {
  SinkCallScope scope;
  sink->Flush();
}

void SendToRegisteredSinks(const LogEntry& entry) {
  ForEachSink([&entry](LogSink* sink) { SendToSink(sink, entry); });
}

}  // namespace log_internal

void AddLogSink(LogSink* sink) {
  if (!log_internal::Add(sink)) {
    LOG(FATAL) << "Duplicate log sinks are not supported";
  }
}

void RemoveLogSink(LogSink* sink) {
  if (!log_internal::Remove(sink)) {
    LOG(FATAL) << "Mismatched log sink being removed";
  }
}

void FlushLogSinks() {
  log_internal::ForEachSink([](LogSink* sink) { log_internal::FlushSink(sink); });
}

ABSL_NAMESPACE_END
}  // namespace absl
