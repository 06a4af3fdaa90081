// util::StatusBuilder: turns a base status and the caller's source location
// into the final failure status, joining streamed text to its message and
// optionally logging the result.
#ifndef KEST_BASE_STATUS_STATUS_BUILDER_H_
#define KEST_BASE_STATUS_STATUS_BUILDER_H_

#include <memory>
#include <ostream>
#include <utility>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/log/log_sink.h"
#include "base/status/source_location.h"

namespace util {

class StatusBuilder {
 public:
  enum class LogMode : int {
    kNone = 0,
    kLog = 1,
    kVLog = 2,
    kLogEveryN = 3,
    kLogEveryPeriod = 4,
  };

  // How streamed text is joined to the status's message.
  enum class MessageJoinStyle : int {
    kAnnotate = 0,  // message, "; ", text (the text alone for no message)
    kAppend = 1,    // message directly followed by the text
    kPrepend = 2,   // text directly followed by the message
  };

  // A builder over an OK status holds no state: it ignores everything
  // streamed or set and converts to OK.
  explicit StatusBuilder(
      const absl::Status& status,
      absl::SourceLocation location = absl::SourceLocation::current());
  explicit StatusBuilder(
      absl::Status&& status,
      absl::SourceLocation location = absl::SourceLocation::current());
  explicit StatusBuilder(
      absl::StatusCode code,
      absl::SourceLocation location = absl::SourceLocation::current());

  StatusBuilder(const StatusBuilder& other);
  StatusBuilder& operator=(const StatusBuilder& other);
  StatusBuilder(StatusBuilder&& other) noexcept;
  StatusBuilder& operator=(StatusBuilder&& other) noexcept;
  ~StatusBuilder();

  // Streams `value` into the text to be joined to the message.
  template <typename T>
  StatusBuilder& operator<<(const T& value) & {
    if (state_ != nullptr) MessageStream() << value;
    return *this;
  }
  template <typename T>
  StatusBuilder&& operator<<(const T& value) && {
    return std::move(*this << value);
  }

  // Logs the status at `severity` when it is built.
  StatusBuilder& Log(absl::LogSeverity severity) &;
  StatusBuilder&& Log(absl::LogSeverity severity) &&;
  // Logs at INFO when verbose logging at `level` is on for the builder's file.
  StatusBuilder& VLog(int level) &;
  StatusBuilder&& VLog(int level) &&;
  // Logs the 1st, n+1-th, 2n+1-th ... status built at this call site.
  StatusBuilder& LogEveryN(absl::LogSeverity severity, int n) &;
  StatusBuilder&& LogEveryN(absl::LogSeverity severity, int n) &&;
  // Logs at most once per `period` at this call site.
  StatusBuilder& LogEveryPeriod(absl::LogSeverity severity,
                                absl::Duration period) &;
  StatusBuilder&& LogEveryPeriod(absl::LogSeverity severity,
                                 absl::Duration period) &&;
  // Adds the current stack trace to the logged line.
  StatusBuilder& EmitStackTrace() &;
  StatusBuilder&& EmitStackTrace() &&;
  // Sends the logged line to `sink` as well as to the default sinks.
  StatusBuilder& AlsoOutputToSink(absl::LogSink* sink) &;
  StatusBuilder&& AlsoOutputToSink(absl::LogSink* sink) &&;
  // Sends the logged line to `sink` only.
  StatusBuilder& OnlyOutputToSink(absl::LogSink* sink) &;
  StatusBuilder&& OnlyOutputToSink(absl::LogSink* sink) &&;
  StatusBuilder& SetAppend() &;
  StatusBuilder&& SetAppend() &&;
  StatusBuilder& SetPrepend() &;
  StatusBuilder&& SetPrepend() &&;

  // The built status; a builder converted as an lvalue stays usable and logs
  // again on every conversion.
  operator absl::Status() const&;  // NOLINT(google-explicit-constructor)
  operator absl::Status() &&;      // NOLINT(google-explicit-constructor)

  template <typename T>
  operator absl::StatusOr<T>() const& {  // NOLINT(google-explicit-constructor)
    return absl::StatusOr<T>(ToStatus());
  }
  template <typename T>
  operator absl::StatusOr<T>() && {  // NOLINT(google-explicit-constructor)
    return absl::StatusOr<T>(ToStatus());
  }

  // `status` with `message` joined to its message in `style`; keeps the
  // code, the error space, every payload and every source location. An empty
  // message or an OK status gives `status` unchanged.
  static absl::Status JoinMessageToStatus(absl::Status status,
                                          absl::string_view message,
                                          MessageJoinStyle style);

 private:
  struct State;

  std::ostream& MessageStream();
  absl::Status ToStatus() const;
  absl::Status MoveToStatus();
  static absl::Status CreateStatus(absl::SourceLocation location,
                                   std::unique_ptr<State> state);

  absl::SourceLocation location_;
  // Null exactly when the base status is OK (or after MoveToStatus).
  std::unique_ptr<State> state_;
};

namespace status_builder_internal {

// Clock of every-period logging; tests install a controllable one. Returns
// the previous source; null restores absl::Now.
using TimeSource = absl::Time (*)();
TimeSource SetTimeSourceForTesting(TimeSource source);

}  // namespace status_builder_internal
}  // namespace util

#endif  // KEST_BASE_STATUS_STATUS_BUILDER_H_
