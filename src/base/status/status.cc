// Source locations and stack traces kept in statuses, their text form, and
// the start-up registration of the save-stack-trace flag and payload printer.
#include "base/status/status.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/thread_annotations.h"
#include "absl/container/node_hash_set.h"
#include "absl/debugging/stacktrace.h"
#include "absl/flags/flag.h"
#include "absl/status/status_payload_printer.h"
#include "absl/strings/cord.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/optional.h"
#include "base/coding/varint.h"
#include "base/log/check_op.h"
#include "base/log/stack_trace_text.h"
#include "base/status/status_internal.h"
#include "base/status/status_payload_printer.h"

namespace util {
namespace status_internal {
namespace {

// ForEachPayload cannot be stopped early, so this visits each payload even after the first one
// settles the answer.
bool HasPayloads(const absl::Status& status) {
  bool any = false;
  status.ForEachPayload(
      [&any](absl::string_view, const absl::Cord&) { any = true; });
  return any;
}

}  // namespace

// Compact means that nothing but the code is held. NotFoundError("") is compact; the same status
// with one payload is not. AddSourceLocation leaves compact statuses as they are.
bool IsCompactStatus(const absl::Status& status) {
  return status.ok() || (status.message().empty() && !HasPayloads(status));
}

// Abseil keeps a status without payloads inline when it can (a moved-from
// status is one), and drops an inline status's message once it gains a
// payload; re-making the status first keeps the message.
void SetPayloadKeepingMessage(absl::Status* status, absl::string_view type_url,
                              absl::Cord payload) {
  // Re-making is limited to a status without payloads, since a fresh one would lose those already
  // there. `raw_code` keeps a number outside the canonical range that `code` would turn into
  // kUnknown.
  if (!HasPayloads(*status) && !status->message().empty()) {
    *status = absl::Status(static_cast<absl::StatusCode>(status->raw_code()),
                           status->message());
  }
  status->SetPayload(type_url, std::move(payload));
}

void AppendVarint32(std::string* out, std::uint32_t value) {
  char buffer[kMaxVarint32Bytes];
  char* end = EncodeVarint32(buffer, value);
  out->append(buffer, end - buffer);
}

}  // namespace status_internal

namespace {

using status_internal::AppendVarint32;
using status_internal::IsCompactStatus;
using status_internal::SetPayloadKeepingMessage;

// Constant initialisation lets the flag's callback store here during start-up with no later
// initialiser resetting the value. Relaxed order is enough because the switch guards no other
// data.
constinit std::atomic<bool> g_save_stack_trace{false};

void UpdateSaveStackTrace() {
  g_save_stack_trace.store(absl::GetFlag(FLAGS_util_status_save_stack_trace),
                           std::memory_order_relaxed);
}

// Appends one entry of the locations payload to `payload`.
void AppendLocationEntry(absl::Cord* payload, absl::SourceLocation location) {
  const std::size_t length = std::strlen(location.file_name());
  std::string entry;
  AppendVarint32(&entry, location.line());
  AppendVarint32(&entry, static_cast<std::uint32_t>(length));
  entry.append(location.file_name(), length);
  payload->Append(entry);
}

void AppendLocation(absl::Status* status, absl::SourceLocation location) {
  // SetPayload replaces the value under a type URL, so the list is read, extended at its end and
  // written back whole; that keeps the entries in the order they were added.
  absl::Cord payload =
      status->GetPayload(kSourceLocationsTypeUrl).value_or(absl::Cord());
  AppendLocationEntry(&payload, location);
  SetPayloadKeepingMessage(status, kSourceLocationsTypeUrl, std::move(payload));
}

// Decoded file names are kept once for the life of the process, so that the
// locations handed out can point at them like at string literals.
const char* InternFileName(std::string name) {
  ABSL_CONST_INIT static absl::Mutex mu(absl::kConstInit);
  static absl::node_hash_set<std::string>* names ABSL_GUARDED_BY(mu) = nullptr;
  absl::MutexLock lock(&mu);
  if (names == nullptr) names = new absl::node_hash_set<std::string>();
  // A node-based set keeps its strings in place when it grows, so pointers returned earlier stay
  // valid. A repeated name yields the pointer stored the first time.
  return names->insert(std::move(name)).first->c_str();
}

// Reads a varint that must fit 32 bits; advances `p` past it.
bool ReadVarint32(const char** p, const char* limit, std::uint32_t* value) {
  // Parsing in 64 bits lets a value above 32 bits be refused instead of cut short. On failure
  // neither `*p` nor `*value` changes.
  std::uint64_t wide = 0;
  const char* next = ParseVarint64WithLimit(*p, limit, &wide);
  if (next == nullptr || wide > UINT32_MAX) return false;
  *p = next;
  *value = static_cast<std::uint32_t>(wide);
  return true;
}

// Calls `visit(line, file name)` per entry; stops at the first damaged one.
template <typename Visit>
void ForEachLocation(const absl::Status& status, Visit visit) {
  absl::optional<absl::Cord> payload =
      status.GetPayload(kSourceLocationsTypeUrl);
  if (!payload.has_value()) return;
  // The copy makes the bytes contiguous. The names given to `visit` point into it and die when
  // this function returns, so a visitor that keeps one must copy it.
  const std::string bytes(*payload);
  const char* p = bytes.data();
  const char* const limit = bytes.data() + bytes.size();
  while (p < limit) {
    std::uint32_t line = 0;
    std::uint32_t length = 0;
    // The line is read before the length because a successful read moves `p`. The length is
    // compared with the bytes left, not added to `p` first, so a huge value cannot carry the
    // pointer past the buffer.
    if (!ReadVarint32(&p, limit, &line) || !ReadVarint32(&p, limit, &length) ||
        length > static_cast<std::size_t>(limit - p)) {
      return;
    }
    visit(line, absl::string_view(p, length));
    p += length;
  }
}

// Inlining would remove a frame and make the skip count of 2 drop the wrong one.
ABSL_ATTRIBUTE_NOINLINE void CaptureStackTrace(absl::Status* status) {
  void* frames[kMaxStackTraceDepth];
  // Skips this function and MakeStatus, so the trace starts at the caller.
  const int depth = absl::GetStackTrace(frames, kMaxStackTraceDepth, 2);
  SetPayloadKeepingMessage(
      status, kStackTraceTypeUrl,
      absl::Cord(absl::string_view(reinterpret_cast<const char*>(frames),
                                   depth * sizeof(void*))));
}

std::string StackTraceText(const absl::Cord& payload) {
  const std::string bytes(payload);
  void* frames[kMaxStackTraceDepth];
  // Whole pointers are counted and leftover bytes ignored: with 8-byte pointers, 20 bytes give 2
  // frames. The cap keeps the copy below within `frames`.
  const int depth = static_cast<int>(
      std::min<std::size_t>(bytes.size() / sizeof(void*), kMaxStackTraceDepth));
  std::memcpy(frames, bytes.data(), depth * sizeof(void*));
  std::string text = "Stack trace:\n";
  murvo::AppendStackTraceFrames(frames, depth, &text);
  return text;
}

void AppendPayloads(const absl::Status& status, std::string* text) {
  const absl::status_internal::StatusPayloadPrinter printer =
      absl::status_internal::GetStatusPayloadPrinter();
  status.ForEachPayload([&](absl::string_view type_url,
                            const absl::Cord& payload) {
    // StatusToString gives both of these sections of their own.
    if (type_url == kSourceLocationsTypeUrl || type_url == kStackTraceTypeUrl) {
      return;
    }
    // Without a printer, or when it returns nothing for this type, the bytes are shown escaped: 08
    // 05 becomes \x08\x05.
    absl::optional<std::string> printed;
    if (printer != nullptr) printed = printer(type_url, payload);
    absl::StrAppend(
        text, " [", type_url, "='",
        printed.has_value() ? *printed : absl::CHexEscape(std::string(payload)),
        "']");
  });
}

}  // namespace

bool SaveStackTraceEnabled() {
  return g_save_stack_trace.load(std::memory_order_relaxed);
}

absl::Status MakeStatus(absl::StatusCode code, absl::string_view message,
                        absl::SourceLocation location) {
  absl::Status status(code, message);
  if (status.ok()) return status;
  // The switch is read once, so that a flag change in between cannot make the two tests below
  // disagree.
  const bool save_stack_trace = SaveStackTraceEnabled();
  if (message.empty() && !save_stack_trace) return status;
  if (location.file_name() != nullptr && location.file_name()[0] != '\0') {
    AppendLocation(&status, location);
  }
  if (save_stack_trace) CaptureStackTrace(&status);
  return status;
}

void AddSourceLocation(absl::Status* status, absl::SourceLocation location) {
  if (IsCompactStatus(*status) || location.file_name() == nullptr ||
      location.file_name()[0] == '\0') {
    return;
  }
  AppendLocation(status, location);
}

std::vector<absl::SourceLocation> GetSourceLocations(
    const absl::Status& status) {
  std::vector<absl::SourceLocation> locations;
  ForEachLocation(status, [&](std::uint32_t line, absl::string_view file) {
    // Interning gives the location a file name that outlives the decoded payload.
    locations.emplace_back(line, InternFileName(std::string(file)));
  });
  return locations;
}

std::string StatusToStringWithoutLocations(const absl::Status& status) {
  if (status.ok()) return "OK";
  std::string text = absl::StrCat(absl::StatusCodeToString(status.code()), ": ",
                                  status.message());
  AppendPayloads(status, &text);
  return text;
}

std::string StatusToString(const absl::Status& status) {
  std::string text = StatusToStringWithoutLocations(status);
  if (status.ok()) return text;
  std::vector<std::string> lines;
  ForEachLocation(status, [&](std::uint32_t line, absl::string_view file) {
    lines.push_back(absl::StrCat(file, ":", line, "\n"));
  });
  // A single location is left out of the text, so the lines are gathered first and then counted.
  const bool has_trace_section = lines.size() > 1;
  if (has_trace_section) {
    absl::StrAppend(&text, "\n=== Source Location Trace: ===\n");
    for (const std::string& line : lines) text += line;
  }
  if (absl::optional<absl::Cord> stack =
          status.GetPayload(kStackTraceTypeUrl)) {
    // The location section already ends in a newline; without that section the stack trace needs
    // one to leave the message's line.
    if (!has_trace_section) text += "\n";
    text += StackTraceText(*stack);
  }
  return text;
}

}  // namespace util

ABSL_FLAG(bool, util_status_save_stack_trace, false,
          "Save the full stack trace of the point of error in every failure "
          "status and show it in the status's text form.")
    .OnUpdate(util::UpdateSaveStackTrace);

namespace {

// Start-up registration of the payload printer, beside the flag above, and
// of the text form that CHECK_OK prints.
[[maybe_unused]] const bool kPayloadPrinterRegistered = [] {
  absl::status_internal::SetStatusPayloadPrinter(&util::PrintStatusPayload);
  absl::log_internal::SetCheckOkStatusText(&util::StatusToString);
  return true;
}();

}  // namespace
