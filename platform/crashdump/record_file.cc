// Writing and strict reading of the database's text records.
#include "platform/crashdump/record_file.h"

#include <limits>
#include <map>

namespace crashpad {
namespace {

// Turns settings and report records into text and back. Both parsers first let SplitRecord settle
// the shape of the text, then convert the values with small strict helpers; one refusal discards
// the whole record, so a caller never gets a half-filled one. The writers repeat the key names
// that the parsers list, so a key has to change on both sides together. Fields holds views into
// the caller's text, which must outlive it; what goes into a record is converted or copied.
constexpr std::string_view kSettingsHeader = "kest-crashdump-settings 1";
constexpr std::string_view kReportHeader = "kest-crashdump-report 1";
constexpr size_t kMaxServerIdLength = 1024;

using Fields = std::map<std::string_view, std::string_view>;

// The fields of `text` after `header`, when every line is well formed, every
// key is one of `keys` and each of them occurs exactly once.
std::optional<Fields> SplitRecord(std::string_view text,
                                  std::string_view header,
                                  std::initializer_list<std::string_view> keys) {
  // Checking the size first bounds the work done on a damaged file.
  if (text.size() > kMaxRecordSize) return std::nullopt;
  size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, end) != header) {
    return std::nullopt;
  }
  text.remove_prefix(end + 1);
  Fields fields;
  // The loop ends only when nothing is left after a newline, so an unterminated last line is
  // refused. An empty line is refused too, as it has no equals sign.
  while (!text.empty()) {
    end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Only the first equals sign splits the line, so a value may contain more: "id=a=b" gives the
    // key "id" and the value "a=b".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, equals);
    bool known = false;
    for (std::string_view candidate : keys) known = known || key == candidate;
    // emplace reports false for a key already present, which is how a repeated field is caught.
    if (!known || !fields.emplace(key, line.substr(equals + 1)).second) {
      return std::nullopt;
    }
  }
  // With unknown and repeated keys already refused, equal counts mean that every key is present,
  // so the parsers can call at() without it throwing. This relies on the keys passed in being
  // distinct.
  if (fields.size() != keys.size()) return std::nullopt;
  return fields;
}

// Accepts plain decimal up to `max`, which must be at least 9 so that max - digit cannot wrap. The
// largest uint64_t has 20 digits, hence the length limit; "0" is allowed but "07" is not.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit against max without computing it, so nothing overflows. With max
    // 2147483647 and value 214748364, the digit 7 passes since (max - 7) / 10 is 214748364, while
    // 8 gives 214748363 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<bool> ParseFlag(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

std::optional<time_t> ParseTime(std::string_view text) {
  std::optional<uint64_t> value =
      ParseNumber(text, static_cast<uint64_t>(std::numeric_limits<time_t>::max()));
  if (!value) return std::nullopt;
  return static_cast<time_t>(*value);
}

// An empty id is valid. Bytes above 0x7e are refused whether char is signed or not: as negative
// values they fall below 0x20, otherwise they exceed 0x7e.
bool IsValidServerId(std::string_view id) {
  if (id.size() > kMaxServerIdLength) return false;
  for (char c : id) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Nothing is escaped, so the value must not contain a newline; the rest of it would be read back
// as another field.
void AppendField(std::string* out, std::string_view key, std::string_view value) {
  out->append(key).append("=").append(value).append("\n");
}

}  // namespace

std::string SerializeSettings(const SettingsRecord& record) {
  std::string out(kSettingsHeader);
  out.append("\n");
  AppendField(&out, "client_id", record.client_id.ToString());
  AppendField(&out, "uploads_enabled", record.uploads_enabled ? "1" : "0");
  return out;
}

std::optional<SettingsRecord> ParseSettings(std::string_view text) {
  std::optional<Fields> fields =
      SplitRecord(text, kSettingsHeader, {"client_id", "uploads_enabled"});
  if (!fields) return std::nullopt;
  SettingsRecord record;
  std::optional<bool> uploads = ParseFlag(fields->at("uploads_enabled"));
  if (!record.client_id.InitializeFromString(fields->at("client_id")) ||
      !uploads) {
    return std::nullopt;
  }
  record.uploads_enabled = *uploads;
  return record;
}

std::string SerializeReport(const ReportRecord& record) {
  std::string out(kReportHeader);
  out.append("\n");
  AppendField(&out, "state",
              record.state == ReportState::kPending ? "pending" : "completed");
  AppendField(&out, "id", record.id);
  AppendField(&out, "creation_time", std::to_string(record.creation_time));
  AppendField(&out, "uploaded", record.uploaded ? "1" : "0");
  AppendField(&out, "last_upload_attempt_time",
              std::to_string(record.last_upload_attempt_time));
  AppendField(&out, "upload_attempts", std::to_string(record.upload_attempts));
  return out;
}

std::optional<ReportRecord> ParseReport(std::string_view text) {
  std::optional<Fields> fields = SplitRecord(
      text, kReportHeader,
      {"state", "id", "creation_time", "uploaded", "last_upload_attempt_time",
       "upload_attempts"});
  if (!fields) return std::nullopt;
  ReportRecord record;
  std::string_view state = fields->at("state");
  if (state == "pending") {
    record.state = ReportState::kPending;
  } else if (state == "completed") {
    record.state = ReportState::kCompleted;
  } else {
    return std::nullopt;
  }
  std::optional<time_t> created = ParseTime(fields->at("creation_time"));
  std::optional<bool> uploaded = ParseFlag(fields->at("uploaded"));
  std::optional<time_t> attempt =
      ParseTime(fields->at("last_upload_attempt_time"));
  // Limiting the count to the int32_t maximum here is what keeps the narrowing cast below from
  // changing the value.
  std::optional<uint64_t> attempts = ParseNumber(
      fields->at("upload_attempts"), std::numeric_limits<int32_t>::max());
  if (!created || !uploaded || !attempt || !attempts ||
      !IsValidServerId(fields->at("id"))) {
    return std::nullopt;
  }
  record.id = std::string(fields->at("id"));
  record.creation_time = *created;
  record.uploaded = *uploaded;
  record.last_upload_attempt_time = *attempt;
  record.upload_attempts = static_cast<int32_t>(*attempts);
  return record;
}

}  // namespace crashpad
