// util::StatusBuilder: message joining, logging modes with their per-site
// state, and recording of the builder's location in the built status.
#include "base/status/status_builder.h"

#include <atomic>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/optional.h"
#include "base/log/log.h"
#include "base/log/stack_trace_text.h"
#include "base/log/vlog_is_on.h"
#include "base/status/error_space.h"
#include "base/status/status.h"

namespace util {
namespace {

// A stream whose output is appended to a string it does not own.
class StringAppendStream : public std::ostream {
 public:
  // The base is built before `buffer_`, so it starts with no buffer, which marks the stream bad;
  // `rdbuf` then installs the buffer and clears that mark. Without this call nothing would be
  // written.
  explicit StringAppendStream(std::string* target)
      : std::ostream(nullptr), buffer_(target) {
    rdbuf(&buffer_);
  }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::string* target) : target_(target) {}

   protected:
    // No put area is set up, so single characters arrive here one at a time. An end-of-file
    // argument carries no character and still has to report success.
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
        target_->push_back(traits_type::to_char_type(c));
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      target_->append(s, static_cast<std::size_t>(n));
      return n;
    }

   private:
    std::string* target_;
  };

  Buffer buffer_;
};

// A call site: the file name's pointer, not its text, and the line.
using SiteKey = std::pair<const char*, int>;

// Call sites are told apart by file-name pointer and line, so two builders made on the same line
// share one count.
struct EveryNCounters {
  absl::Mutex mu;
  absl::flat_hash_map<SiteKey, int> counts ABSL_GUARDED_BY(mu);
};

struct PeriodDeadlines {
  absl::Mutex mu;
  absl::flat_hash_map<SiteKey, absl::Time> next_allowed ABSL_GUARDED_BY(mu);
};

struct VerboseSites {
  absl::Mutex mu;
  absl::flat_hash_map<const char*,
                      std::unique_ptr<absl::log_internal::VLogSite>>
      sites ABSL_GUARDED_BY(mu);
};

// The per-site maps live until the process ends.
EveryNCounters& GetEveryNCounters() {
  static auto* counters = new EveryNCounters();
  return *counters;
}

PeriodDeadlines& GetPeriodDeadlines() {
  static auto* deadlines = new PeriodDeadlines();
  return *deadlines;
}

VerboseSites& GetVerboseSites() {
  static auto* sites = new VerboseSites();
  return *sites;
}

constinit std::atomic<status_builder_internal::TimeSource> g_time_source{
    nullptr};

absl::Time CurrentTime() {
  status_builder_internal::TimeSource source =
      g_time_source.load(std::memory_order_acquire);
  return source != nullptr ? source() : absl::Now();
}

// Whether verbose logging at `level` is on for `file`.
bool VerboseSiteEnabled(const char* file, int level) {
  VerboseSites& verbose = GetVerboseSites();
  absl::log_internal::VLogSite* site = nullptr;
  {
    absl::MutexLock lock(&verbose.mu);
    std::unique_ptr<absl::log_internal::VLogSite>& slot = verbose.sites[file];
    if (slot == nullptr) {
      slot = std::make_unique<absl::log_internal::VLogSite>(file);
    }
    // The pointer is taken out so that IsEnabled runs without the lock; it stays good because no
    // entry is erased.
    site = slot.get();
  }
  return site->IsEnabled(level);
}

// Counts the conversion at the site; true for the 1st, n+1-th, ... one.
bool EveryNSiteDue(SiteKey key, int n) {
  EveryNCounters& counters = GetEveryNCounters();
  absl::MutexLock lock(&counters.mu);
  int& count = counters.counts[key];
  // The remainder is taken on the count before this conversion: with n = 3, the counts 0, 1, 2, 3
  // log at 0 and 3. LogEveryN keeps n at 1 or more.
  const int previous = count++;
  return previous % n == 0;
}

// True when the site may log now; then it may not again before now + period.
bool EveryPeriodSiteDue(SiteKey key, absl::Duration period) {
  // The clock is read before the lock is taken, so a time source set by a test does not run under
  // it.
  const absl::Time now = CurrentTime();
  PeriodDeadlines& deadlines = GetPeriodDeadlines();
  absl::MutexLock lock(&deadlines.mu);
  // A new site may log at once: its deadline is the Unix epoch.
  absl::Time& deadline =
      deadlines.next_allowed.try_emplace(key, absl::UnixEpoch()).first->second;
  // A refused call leaves the deadline alone. With a period of 10 s, logging at 100 s sets it to
  // 110 s; 105 s is refused and 110 s logs again.
  if (now < deadline) return false;
  deadline = now + period;
  return true;
}

// Abseil's severities run from 0 to 3, so -1 becomes INFO and 4 becomes ERROR. FATAL, 3, passes
// through and ends the process when logged.
absl::LogSeverity NormalizeSeverity(int severity) {
  if (severity < 0) return absl::LogSeverity::kInfo;
  if (severity > 3) return absl::LogSeverity::kError;
  return static_cast<absl::LogSeverity>(severity);
}

}  // namespace

// A builder without a State stands for OK: the setters then do nothing and the conversions return
// OK. The State stays at one heap address while its builder moves, which keeps the stream's
// pointer to `message` valid.
struct StatusBuilder::State {
  absl::Status status;
  LogMode log_mode = LogMode::kNone;
  int severity = 0;
  int verbose_level = 0;
  int n = 0;
  absl::Duration period = absl::ZeroDuration();
  std::string message;
  // Made at the first streamed value; writes into `message`.
  absl::optional<StringAppendStream> stream;
  // The sink is not owned and must live until the status is built.
  absl::LogSink* sink = nullptr;
  MessageJoinStyle join_style = MessageJoinStyle::kAnnotate;
  bool log_stack_trace = false;
  // False with no sink set means that Emit writes nothing.
  bool log_to_default_sinks = true;

  std::unique_ptr<State> Copy() const {
    auto copy = std::make_unique<State>();
    copy->status = status;
    copy->log_mode = log_mode;
    copy->severity = severity;
    copy->verbose_level = verbose_level;
    copy->n = n;
    copy->period = period;
    copy->message = message;
    // The stream points at the `message` of its own State, so the copy gets a new one aimed at its
    // own text; sharing the old target would write into the original.
    if (stream.has_value()) copy->stream.emplace(&copy->message);
    copy->sink = sink;
    copy->join_style = join_style;
    copy->log_stack_trace = log_stack_trace;
    copy->log_to_default_sinks = log_to_default_sinks;
    return copy;
  }

  // Writes `text` through abseil logging at `location`, routed to the
  // default sinks, the extra sink, both, or nowhere.
  void Emit(absl::SourceLocation location, absl::LogSeverity log_severity,
            absl::optional<int> verbosity, const std::string& text) const {
    const char* file = location.file_name();
    const int line = static_cast<int>(location.line());
    const int verbosity_level =
        verbosity.value_or(absl::LogEntry::kNoVerbosityLevel);
    // ToSinkAlso and ToSinkOnly need a real sink, so the null case is handled first.
    if (sink == nullptr) {
      if (!log_to_default_sinks) return;
      LOG(LEVEL(log_severity))
              .AtLocation(file, line)
              .WithVerbosity(verbosity_level)
          << text;
    } else if (log_to_default_sinks) {
      LOG(LEVEL(log_severity))
              .AtLocation(file, line)
              .WithVerbosity(verbosity_level)
              .ToSinkAlso(sink)
          << text;
    } else {
      LOG(LEVEL(log_severity))
              .AtLocation(file, line)
              .WithVerbosity(verbosity_level)
              .ToSinkOnly(sink)
          << text;
    }
  }
};

StatusBuilder::StatusBuilder(const absl::Status& status,
                             absl::SourceLocation location)
    : location_(location) {
  if (!status.ok()) {
    state_ = std::make_unique<State>();
    state_->status = status;
  }
}

StatusBuilder::StatusBuilder(absl::Status&& status,
                             absl::SourceLocation location)
    : location_(location) {
  if (!status.ok()) {
    state_ = std::make_unique<State>();
    state_->status = std::move(status);
  }
}

// kOk goes through the same check as a whole status and leaves no State; another code starts with
// an empty message.
StatusBuilder::StatusBuilder(absl::StatusCode code,
                             absl::SourceLocation location)
    : StatusBuilder(absl::Status(code, ""), location) {}

StatusBuilder::StatusBuilder(const StatusBuilder& other)
    : location_(other.location_),
      state_(other.state_ != nullptr ? other.state_->Copy() : nullptr) {}

StatusBuilder& StatusBuilder::operator=(const StatusBuilder& other) {
  if (this != &other) {
    location_ = other.location_;
    state_ = other.state_ != nullptr ? other.state_->Copy() : nullptr;
  }
  return *this;
}

StatusBuilder::StatusBuilder(StatusBuilder&& other) noexcept = default;
StatusBuilder& StatusBuilder::operator=(StatusBuilder&& other) noexcept =
    default;
StatusBuilder::~StatusBuilder() = default;

// `state_` is used unchecked, so the builder must hold a failure. The stream is kept between
// calls, so later values extend the same text with the formatting set earlier.
std::ostream& StatusBuilder::MessageStream() {
  if (!state_->stream.has_value()) state_->stream.emplace(&state_->message);
  return *state_->stream;
}

// One mode is held at a time, so the last of Log, VLog, LogEveryN and LogEveryPeriod decides.
// Nothing is logged here; that waits until the status is built.
StatusBuilder& StatusBuilder::Log(absl::LogSeverity severity) & {
  if (state_ != nullptr) {
    state_->log_mode = LogMode::kLog;
    state_->severity = static_cast<int>(severity);
  }
  return *this;
}

// No severity is stored, as CreateStatus logs this mode at INFO.
StatusBuilder& StatusBuilder::VLog(int level) & {
  if (state_ != nullptr) {
    state_->log_mode = LogMode::kVLog;
    state_->verbose_level = level;
  }
  return *this;
}

StatusBuilder& StatusBuilder::LogEveryN(absl::LogSeverity severity, int n) & {
  if (state_ != nullptr) {
    state_->log_mode = LogMode::kLogEveryN;
    state_->severity = static_cast<int>(severity);
    // n below 1 would divide by zero when counting; it logs every time.
    state_->n = n < 1 ? 1 : n;
  }
  return *this;
}

StatusBuilder& StatusBuilder::LogEveryPeriod(absl::LogSeverity severity,
                                             absl::Duration period) & {
  if (state_ != nullptr) {
    state_->log_mode = LogMode::kLogEveryPeriod;
    state_->severity = static_cast<int>(severity);
    state_->period = period;
  }
  return *this;
}

// This has an effect just when a logging mode is set and due; the trace goes into the log text and
// not into the status.
StatusBuilder& StatusBuilder::EmitStackTrace() & {
  if (state_ != nullptr) state_->log_stack_trace = true;
  return *this;
}

// The later of this and OnlyOutputToSink wins, for both write the same two fields.
StatusBuilder& StatusBuilder::AlsoOutputToSink(absl::LogSink* sink) & {
  if (state_ != nullptr) {
    state_->sink = sink;
    state_->log_to_default_sinks = true;
  }
  return *this;
}

StatusBuilder& StatusBuilder::OnlyOutputToSink(absl::LogSink* sink) & {
  if (state_ != nullptr) {
    state_->sink = sink;
    state_->log_to_default_sinks = false;
  }
  return *this;
}

StatusBuilder& StatusBuilder::SetAppend() & {
  if (state_ != nullptr) state_->join_style = MessageJoinStyle::kAppend;
  return *this;
}

StatusBuilder& StatusBuilder::SetPrepend() & {
  if (state_ != nullptr) state_->join_style = MessageJoinStyle::kPrepend;
  return *this;
}

// Inside this overload `*this` is an lvalue, so the inner call picks the `&` version and does not
// recurse. The overloads below work alike.
StatusBuilder&& StatusBuilder::Log(absl::LogSeverity severity) && {
  return std::move(Log(severity));
}
StatusBuilder&& StatusBuilder::VLog(int level) && {
  return std::move(VLog(level));
}
StatusBuilder&& StatusBuilder::LogEveryN(absl::LogSeverity severity, int n) && {
  return std::move(LogEveryN(severity, n));
}
StatusBuilder&& StatusBuilder::LogEveryPeriod(absl::LogSeverity severity,
                                              absl::Duration period) && {
  return std::move(LogEveryPeriod(severity, period));
}
StatusBuilder&& StatusBuilder::EmitStackTrace() && {
  return std::move(EmitStackTrace());
}
StatusBuilder&& StatusBuilder::AlsoOutputToSink(absl::LogSink* sink) && {
  return std::move(AlsoOutputToSink(sink));
}
StatusBuilder&& StatusBuilder::OnlyOutputToSink(absl::LogSink* sink) && {
  return std::move(OnlyOutputToSink(sink));
}
StatusBuilder&& StatusBuilder::SetAppend() && { return std::move(SetAppend()); }
StatusBuilder&& StatusBuilder::SetPrepend() && {
  return std::move(SetPrepend());
}

StatusBuilder::operator absl::Status() const& { return ToStatus(); }
StatusBuilder::operator absl::Status() && { return MoveToStatus(); }

// The State is copied, so the builder can be converted again; a repeated conversion can log again
// and is counted again by LogEveryN.
absl::Status StatusBuilder::ToStatus() const {
  if (state_ == nullptr) return absl::OkStatus();
  return CreateStatus(location_, state_->Copy());
}

// The State is taken away, so a second conversion of the same builder returns OK.
absl::Status StatusBuilder::MoveToStatus() {
  return CreateStatus(location_, std::move(state_));
}

absl::Status StatusBuilder::CreateStatus(absl::SourceLocation location,
                                         std::unique_ptr<State> state) {
  if (state == nullptr) return absl::OkStatus();
  // The messages are joined first, so that the log shows the final text.
  absl::Status result = JoinMessageToStatus(std::move(state->status),
                                            state->message, state->join_style);

  const SiteKey site{location.file_name(), static_cast<int>(location.line())};
  bool should_log = false;
  absl::optional<int> verbosity;
  int severity = state->severity;
  switch (state->log_mode) {
    case LogMode::kNone:
      break;
    case LogMode::kLog:
      should_log = true;
      break;
    case LogMode::kVLog:
      severity = static_cast<int>(absl::LogSeverity::kInfo);
      verbosity = state->verbose_level;
      should_log =
          VerboseSiteEnabled(location.file_name(), state->verbose_level);
      break;
    case LogMode::kLogEveryN:
      should_log = EveryNSiteDue(site, state->n);
      break;
    case LogMode::kLogEveryPeriod:
      should_log = EveryPeriodSiteDue(site, state->period);
      break;
  }
  if (should_log) {
    // The text is made before the builder's location is added below; the log entry carries that
    // file and line itself.
    std::string text = StatusToString(result);
    if (state->log_stack_trace) {
      const std::string trace = murvo::CurrentStackTraceText();
      if (!trace.empty()) absl::StrAppend(&text, "\n", trace);
    }
    state->Emit(location, NormalizeSeverity(severity), verbosity, text);
  }

  // A status with no message and no payloads gains nothing here, so a builder made from a bare
  // code with nothing streamed yields a bare code.
  AddSourceLocation(&result, location);
  return result;
}

absl::Status StatusBuilder::JoinMessageToStatus(absl::Status status,
                                                absl::string_view message,
                                                MessageJoinStyle style) {
  if (message.empty() || status.ok()) return status;
  std::string joined;
  switch (style) {
    // "open failed" and "disk full" give "open failed; disk full", and with no earlier message the
    // new text stands alone without the separator. The other two styles add no separator: "ab" and
    // "cd" give "abcd" when appending and "cdab" when prepending.
    case MessageJoinStyle::kAnnotate:
      joined = status.message().empty()
                   ? std::string(message)
                   : absl::StrCat(status.message(), "; ", message);
      break;
    case MessageJoinStyle::kAppend:
      joined = absl::StrCat(status.message(), message);
      break;
    case MessageJoinStyle::kPrepend:
      joined = absl::StrCat(message, status.message());
      break;
  }
  // StatusWithMessage keeps the code, payloads and earlier locations, which a new status built
  // from the text would lose.
  return StatusWithMessage(status, joined);
}

namespace status_builder_internal {

TimeSource SetTimeSourceForTesting(TimeSource source) {
  // The old source is returned so that a test can put it back; null brings back the real clock.
  return g_time_source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace status_builder_internal
}  // namespace util
