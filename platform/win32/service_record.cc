// The text form of service records, written and parsed strictly.
#include "platform/win32/service_record.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "absl/strings/str_cat.h"
#include "platform/win32/utf_conversion.h"

namespace kest::win32 {
namespace {

// Converts a service record to text and back so that each value has one accepted spelling.
// SerializeServiceRecord writes the lines in a fixed order, and ParseServiceRecord consumes them
// in that order through one LineReader, stopping at the first that does not match. The small
// parsers below it check one value each and leave the reader to move past the line. The status
// history is packed into a single line with its own count. Adding, renaming or moving a key means
// changing both functions together, and files already written in the old form then stop parsing.
constexpr char kHeader[] = "service-record 1\n";
constexpr char kTrailer[] = "end\n";

// Reads "key value\n" lines off the front of a text.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The value of the next line if its key is `key`.
  std::optional<std::string_view> Value(std::string_view key) {
    const size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest_.substr(0, end);
    // The space check keeps a key from matching a longer one: "pid" does not match "pid-start 5",
    // because '-' follows it. "name " does match and gives an empty value, which the caller has to
    // judge. A line that does not match is not consumed.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ' ') {
      return std::nullopt;
    }
    rest_.remove_prefix(end + 1);
    return line.substr(key.size() + 1);
  }

  // On a rest shorter than `expected`, substr gives what is there and the comparison fails, so a
  // truncated trailer is refused without reading past the end.
  bool Take(std::string_view expected) {
    if (rest_.substr(0, expected.size()) != expected) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// T has to be unsigned: from_chars would accept a minus sign for a signed type. The range check
// comes from T as well, so 4294967296 fails for a DWORD but passes for a uint64_t.
template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  // A lone "0" is allowed, but "04" is not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseHex64(std::string_view text, uint64_t* value) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    // from_chars would also accept upper-case digits, which the serializer does not write. With
    // exactly 16 digits the value cannot overflow.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return std::from_chars(text.data(), text.data() + 16, *value, 16).ec ==
         std::errc();
}

bool ReadText(LineReader& reader, std::string_view key, std::string* out) {
  const std::optional<std::string_view> value = reader.Value(key);
  if (!value || !IsRecordText(*value)) return false;
  *out = std::string(*value);
  return true;
}

template <typename T>
bool ReadNumber(LineReader& reader, std::string_view key, T* out) {
  const std::optional<std::string_view> value = reader.Value(key);
  return value && ParseDecimal(*value, out);
}

// "<count>" then " s,a,e,x,c,w" for each status.
std::string HistoryText(const std::vector<PublishedStatus>& history) {
  // Two statuses give, for example, "2 2,0,0,0,1,30000 4,129,0,0,0,0", and an empty history gives
  // "0" with no space after it.
  std::string text = absl::StrCat(history.size());
  for (const PublishedStatus& s : history) {
    absl::StrAppend(&text, " ", s.state, ",", s.controls_accepted, ",",
                    s.exit_code, ",", s.specific_exit_code, ",", s.check_point,
                    ",", s.wait_hint);
  }
  return text;
}

bool ParseStatus(std::string_view text, PublishedStatus* status) {
  // The same order as in HistoryText; the two have to change together.
  DWORD* const fields[] = {&status->state, &status->controls_accepted,
                           &status->exit_code, &status->specific_exit_code,
                           &status->check_point, &status->wait_hint};
  for (size_t i = 0; i < 6; ++i) {
    // The first five fields end at a comma and the sixth takes all that remains. A seventh value
    // therefore ends up inside the sixth, as "30000,1", and fails in ParseDecimal.
    const size_t comma = i < 5 ? text.find(',') : text.size();
    if (comma == std::string_view::npos ||
        !ParseDecimal(text.substr(0, comma), fields[i])) {
      return false;
    }
    text.remove_prefix(i < 5 ? comma + 1 : comma);
  }
  return status->state >= 1 && status->state <= 7;
}

// May leave some statuses in *history when it fails; ParseServiceRecord then discards the whole
// record.
bool ParseHistory(std::optional<std::string_view> text,
                  std::vector<PublishedStatus>* history) {
  if (!text) return false;
  const size_t space = text->find(' ');
  size_t count = 0;
  // Without a space, substr(0, npos) is the whole value, as for "0". The count is limited before
  // the loop relies on it.
  if (!ParseDecimal(text->substr(0, space), &count) ||
      count > kMaxStatusHistory) {
    return false;
  }
  std::string_view rest =
      space == std::string_view::npos ? "" : text->substr(space);
  if (count == 0) return rest.empty();
  for (size_t i = 0; i < count; ++i) {
    // Each status brings its own leading space, so a doubled space yields an empty status and a
    // trailing one leaves a rest; both are refused.
    if (rest.empty() || rest[0] != ' ') return false;
    rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    PublishedStatus status;
    if (!ParseStatus(rest.substr(0, end), &status)) return false;
    history->push_back(status);
    rest.remove_prefix(end);
  }
  return rest.empty();
}

}  // namespace

bool IsRecordText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A line feed would split the value over two lines of the record. Bytes from 0x80 up are left
    // to the UTF-8 check.
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return Utf8ToWide(text).has_value();
}

// Checks nothing: the texts have to satisfy IsRecordText and the history has to hold at most
// kMaxStatusHistory entries, or the result will not parse back.
std::string SerializeServiceRecord(const ServiceRecord& r) {
  char id[17];
  std::snprintf(id, sizeof(id), "%016" PRIx64, r.id);
  return absl::StrCat(
      kHeader, "id ", id, "\nname ", r.name, "\ndisplay ", r.display_name,
      "\nbinary ", r.binary_path, "\ntype ", r.service_type, "\nstart ",
      r.start_type, "\nerror-control ", r.error_control, "\nstate ", r.state,
      "\naccepted ", r.controls_accepted, "\nexit ", r.exit_code,
      "\nspecific-exit ", r.specific_exit_code, "\ncheckpoint ",
      r.check_point, "\nwait-hint ", r.wait_hint, "\npid ", r.process_id,
      "\npid-start ", r.process_start_time, "\ngeneration ", r.generation,
      "\ndelete-pending ", r.delete_pending ? 1 : 0, "\nhistory ",
      HistoryText(r.history), "\n", kTrailer);
}

std::optional<ServiceRecord> ParseServiceRecord(std::string_view text) {
  if (text.size() > kMaxServiceRecordSize) return std::nullopt;
  LineReader reader(text);
  ServiceRecord r;
  // The header has to be taken before the id is looked for; if it is missing, `id` is empty and
  // the chain below stops at once.
  const std::optional<std::string_view> id =
      reader.Take(kHeader) ? reader.Value("id") : std::nullopt;
  DWORD delete_pending = 0;
  // The && chain runs left to right and each step consumes its line, so the order here is the
  // file's order.
  const bool ok =
      id && ParseHex64(*id, &r.id) && ReadText(reader, "name", &r.name) &&
      ReadText(reader, "display", &r.display_name) &&
      ReadText(reader, "binary", &r.binary_path) &&
      ReadNumber(reader, "type", &r.service_type) &&
      ReadNumber(reader, "start", &r.start_type) &&
      ReadNumber(reader, "error-control", &r.error_control) &&
      ReadNumber(reader, "state", &r.state) &&
      ReadNumber(reader, "accepted", &r.controls_accepted) &&
      ReadNumber(reader, "exit", &r.exit_code) &&
      ReadNumber(reader, "specific-exit", &r.specific_exit_code) &&
      ReadNumber(reader, "checkpoint", &r.check_point) &&
      ReadNumber(reader, "wait-hint", &r.wait_hint) &&
      ReadNumber(reader, "pid", &r.process_id) &&
      ReadNumber(reader, "pid-start", &r.process_start_time) &&
      ReadNumber(reader, "generation", &r.generation) &&
      ReadNumber(reader, "delete-pending", &delete_pending) &&
      ParseHistory(reader.Value("history"), &r.history) &&
      reader.Take(kTrailer) && reader.AtEnd();
  // Only these values are checked beyond their syntax: an empty display name passes, and so does a
  // service or start type of any number.
  if (!ok || r.name.empty() || r.binary_path.empty() || r.state < 1 ||
      r.state > 7 || delete_pending > 1) {
    return std::nullopt;
  }
  r.delete_pending = delete_pending == 1;
  return r;
}

}  // namespace kest::win32
