// The bridge singleton: callback registration, the log sink that forwards
// every entry to the host, events and session changes.
#include "bridge/dart_interop.h"

#include <cstring>
#include <string>
#include <utility>

#include "absl/base/const_init.h"
#include "absl/base/log_severity.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "base/log/log.h"
#include "base/log/log_sink_registry.h"
#include "bridge/event_codes.h"

namespace kest::desktop::services::native::dart_interop {
namespace {

// Passes log entries, events and session changes to host callbacks kept in one immutable, shared
// record. Each call copies the record's pointer under a short lock and invokes the callback after
// releasing it, so a registration can swap the record while older calls finish on theirs. An
// absent event or sessions callback produces a WARNING, which itself travels through the log sink
// to the log callback if one is set. The free functions at the end forward to the singleton.
ABSL_CONST_INIT absl::Mutex g_instance_mu(absl::kConstInit);
DartInterop* g_instance ABSL_GUARDED_BY(g_instance_mu) = nullptr;

// What a status with several locations appends to its text; the host gets
// the text before it.
constexpr absl::string_view kSourceLocationTrace =
    "\n=== Source Location Trace: ===";

absl::string_view SeverityName(absl::LogSeverity severity) {
  // Switches on the integer so that values outside the enum, such as 7 or -1, reach the default.
  switch (static_cast<int>(severity)) {
    case 0:
      return "INFO";
    case 1:
      return "WARNING";
    case 2:
      return "ERROR";
    case 3:
      return "FATAL";
    default:
      return "UNKNOWN";
  }
}

std::string HostLine(const absl::LogEntry& entry) {
  absl::string_view message = entry.text_message();
  // Cuts at the first trace marker: for "abc" followed by the marker, find gives 3 and "abc"
  // remains. Without a marker find gives npos, and substr keeps the whole message.
  message = message.substr(0, message.find(kSourceLocationTrace));
  return absl::StrCat(SeverityName(entry.log_severity()), ": ", message);
}

}  // namespace

DartInterop::Callbacks::Callbacks(LogCallback log, EventCallback event,
                                  SessionsChangedCallback sessions_changed)
    : log(std::move(log)),
      event(std::move(event)),
      sessions_changed(std::move(sessions_changed)) {}

// Starts with a record of three empty callbacks rather than a null pointer, so callers can
// dereference the current record without a check.
DartInterop::DartInterop()
    : callbacks_(std::make_shared<const Callbacks>(nullptr, nullptr, nullptr)) {}

DartInterop& DartInterop::GetInstance() {
  absl::MutexLock lock(&g_instance_mu);
  if (g_instance == nullptr) g_instance = new DartInterop();
  return *g_instance;
}

std::shared_ptr<const DartInterop::Callbacks> DartInterop::CurrentCallbacks()
    const {
  absl::MutexLock lock(&callbacks_mu_);
  return callbacks_;
}

void DartInterop::Register(LogCallback log, EventCallback event,
                           SessionsChangedCallback sessions_changed) {
  auto next = std::make_shared<const Callbacks>(
      std::move(log), std::move(event), std::move(sessions_changed));
  // Declared outside the locked block so that the old record's last reference is never dropped
  // under callbacks_mu_.
  std::shared_ptr<const Callbacks> previous;
  {
    absl::MutexLock lock(&callbacks_mu_);
    previous = std::exchange(callbacks_, std::move(next));
  }
  // The previous callbacks are destroyed when the last call still using
  // them returns, here or on a logging thread.
  previous.reset();

  bool first;
  {
    absl::MutexLock lock(&register_mu_);
    first = !registered_;
    if (first) {
      registered_ = true;
      absl::AddLogSink(this);
    }
  }
  // Logged after the swap and the sink step, so these lines can reach the new log callback, and
  // after register_mu_ is released, so a callback they reach doesn't run under that lock.
  if (!first) LOG(WARNING) << "DartInterop already registered";
  LOG(INFO) << "Successfully registered DartInterop";
  SendEvent(DART_INTEROP_REGISTERED);
}

void DartInterop::Send(const absl::LogEntry& entry) {
  const std::shared_ptr<const Callbacks> callbacks = CurrentCallbacks();
  // Checked first, so no line is built or allocated when nobody would receive it.
  if (!callbacks->log) return;
  const std::string line = HostLine(entry);
  char* copy = strdup(line.c_str());
  // Out of memory: the line is dropped; the host gets nothing.
  if (copy == nullptr) return;
  callbacks->log(copy);
}

void DartInterop::SendEvent(int32_t code, std::optional<int64_t> value,
                            std::optional<const char*> text) {
  const std::shared_ptr<const Callbacks> callbacks = CurrentCallbacks();
  if (!callbacks->event) {
    LOG(WARNING) << "Tallyrun logging not yet registered; ignoring event: "
                 << code;
    return;
  }
  // Absent parts become a false flag with 0 or null: code 48 with value 1063 and no text arrives
  // as (48, true, 1063, false, nullptr).
  callbacks->event(code, value.has_value(), value.value_or(0),
                   text.has_value(), text.value_or(nullptr));
}

void DartInterop::OnActiveWindowsSessionsChanged() {
  const std::shared_ptr<const Callbacks> callbacks = CurrentCallbacks();
  if (!callbacks->sessions_changed) {
    LOG(WARNING) << "OnActiveWindowsSessionsChanged not yet registered; "
                    "ignoring changed active windows sessions";
    return;
  }
  callbacks->sessions_changed();
}

void SendDartEvent(int32_t code, std::optional<int64_t> value,
                   std::optional<const char*> text) {
  DartInterop::GetInstance().SendEvent(code, value, text);
}

void NotifyActiveWindowsSessionsChanged() {
  DartInterop::GetInstance().OnActiveWindowsSessionsChanged();
}

}  // namespace kest::desktop::services::native::dart_interop
