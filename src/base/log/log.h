// LOG, LOG_IF and VLOG: streamed logging statements.
//
//   LOG(INFO) << "opened " << path;
//   LOG(LEVEL(severity)).AtLocation(file, line) << text;
//   VLOG(2) << "details";
//
// Severities are INFO, WARNING, ERROR, FATAL, or LEVEL(expr) for one chosen at
// run time (below INFO counts as INFO, above FATAL as ERROR). A FATAL entry
// ends the process after it is written. The streamed statement also offers
// .AtLocation(file, line), .ToSinkAlso(sink), .ToSinkOnly(sink) and
// .WithVerbosity(n).
#ifndef KEST_BASE_LOG_LOG_H_
#define KEST_BASE_LOG_LOG_H_

#include "absl/base/log_severity.h"
#include "base/log/log_message.h"
#include "base/log/vlog_is_on.h"

#define LOG(severity) LOG_IF(severity, true)

// Logs only when `condition` holds; the streamed operands are not evaluated
// otherwise.
#define LOG_IF(severity, condition)       \
  switch (0)                              \
  case 0:                                 \
  default:                                \
    !(condition) ? (void)0                \
                 : ::absl::log_internal::Voidify() && KEST_LOG_INTERNAL_##severity

// VLOG(n): an INFO entry of verbosity n, written when VLOG_IS_ON(n).
#define VLOG(verbose_level)                                       \
  switch (const int kest_vlog_level = (verbose_level); 0)         \
  case 0:                                                         \
  default:                                                        \
    !VLOG_IS_ON(kest_vlog_level)                                  \
        ? (void)0                                                 \
        : ::absl::log_internal::Voidify() &&                      \
              KEST_LOG_INTERNAL_INFO.WithVerbosity(kest_vlog_level)

#define KEST_LOG_INTERNAL_INFO                            \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::LogSeverity::kInfo)
#define KEST_LOG_INTERNAL_WARNING                         \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::LogSeverity::kWarning)
#define KEST_LOG_INTERNAL_ERROR                           \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::LogSeverity::kError)
#define KEST_LOG_INTERNAL_FATAL \
  ::absl::log_internal::LogMessageFatal(__FILE__, __LINE__)
#define KEST_LOG_INTERNAL_LEVEL(severity)               \
  ::absl::log_internal::LogMessage(__FILE__, __LINE__, \
                                   ::absl::NormalizeLogSeverity(severity))

#endif  // KEST_BASE_LOG_LOG_H_
