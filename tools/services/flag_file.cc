// Parsing of the flag file: one "<key> <value>" setting per line.
#include "tools/services/flag_file.h"

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace kest::services {
namespace {

using experiments::skewbeam::Param;

// Splits "key rest" at the first blank; the rest loses its leading blanks.
std::pair<absl::string_view, absl::string_view> SplitKey(
    absl::string_view line) {
  const size_t blank = line.find_first_of(" \t");
  // A key standing alone gets an empty rest, which is how "package" without a name reaches its own
  // error message.
  if (blank == absl::string_view::npos) return {line, ""};
  return {line.substr(0, blank),
          absl::StripLeadingAsciiWhitespace(line.substr(blank))};
}

// A text value is taken as written, or in double quotes with C escapes.
absl::StatusOr<std::string> TextValue(absl::string_view value) {
  // The size test keeps a single quote character from serving as both opening and closing quote.
  // Text quoted at one end only is taken literally, quote included.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string unescaped;
    std::string error;
    if (!absl::CUnescape(value.substr(1, value.size() - 2), &unescaped,
                         &error)) {
      return absl::InvalidArgumentError("bad quoted text: " + error);
    }
    return unescaped;
  }
  return std::string(value);
}

absl::StatusOr<std::string> HexValue(absl::string_view value) {
  // Two digits make one byte, so "0A00ff" gives three bytes and "abc" is refused. An empty value
  // passes and gives no bytes.
  if (value.size() % 2 != 0) {
    return absl::InvalidArgumentError("hex value of odd length");
  }
  for (char c : value) {
    // The digits are checked here because this form of HexStringToBytes returns plain bytes and no
    // error.
    if (!absl::ascii_isxdigit(static_cast<unsigned char>(c))) {
      return absl::InvalidArgumentError("not a hex value");
    }
  }
  return absl::HexStringToBytes(value);
}

// Fills the value of a flag line "<type> <name> <value>".
absl::Status ParseFlag(absl::string_view type, absl::string_view rest,
                       Param* param) {
  // The line is split a second time: for "int x 1" the type is "int", `rest` is "x 1", and this
  // yields "x" and "1".
  auto [name, value] = SplitKey(rest);
  if (name.empty()) return absl::InvalidArgumentError("flag without a name");
  param->set_name(std::string(name));
  if (type == "int") {
    int64_t v = 0;
    // SimpleAtoi fails on an empty value, on trailing text and on overflow, so
    // 9223372036854775808, one above the largest int64_t, is refused.
    if (!absl::SimpleAtoi(value, &v)) {
      return absl::InvalidArgumentError("not a 64-bit integer");
    }
    param->set_int_value(v);
    param->set_value_type(Param::INT_VALUE);
  } else if (type == "bool") {
    if (value != "true" && value != "false") {
      return absl::InvalidArgumentError("a bool is true or false");
    }
    param->set_bool_value(value == "true");
    param->set_value_type(Param::BOOL_VALUE);
  } else if (type == "float") {
    double v = 0;
    if (!absl::SimpleAtod(value, &v)) {
      return absl::InvalidArgumentError("not a number");
    }
    param->set_float64_value(v);
    param->set_value_type(Param::FLOAT64_VALUE);
  } else if (type == "string") {
    absl::StatusOr<std::string> text = TextValue(value);
    if (!text.ok()) return text.status();
    param->set_string_value(*std::move(text));
    param->set_value_type(Param::STRING_VALUE);
  } else if (type == "extension") {
    absl::StatusOr<std::string> bytes = HexValue(value);
    if (!bytes.ok()) return bytes.status();
    param->mutable_extension_value()->set_serialized_value(*std::move(bytes));
    param->set_value_type(Param::EXTENSION_VALUE);
  } else {  // "novalue": a flag the server names without a value.
    // Neither a value nor a value type is set, so the Param carries its name alone.
    if (!value.empty()) {
      return absl::InvalidArgumentError("a novalue flag takes no value");
    }
  }
  return absl::OkStatus();
}

// Guards ParseFlag, whose last branch treats any type it has not tested for as "novalue". A type
// added here needs its own branch there.
bool IsFlagType(absl::string_view key) {
  return key == "int" || key == "bool" || key == "float" || key == "string" ||
         key == "extension" || key == "novalue";
}

// Builds the file line by line; each method handles one kind of line.
class Parser {
 public:
  // Chooses the handler by key and by position. Response settings are accepted until the first
  // package line; after it, other lines apply to the package opened last. An error may leave file_
  // half filled, but ParseFlagFile then returns without calling Take.
  absl::Status Line(absl::string_view key, absl::string_view value) {
    if (key == "package") return Package(value);
    if (key == "status" || key == "retry_after" || key == "cookie" ||
        key == "server_configuration_version") {
      if (!file_.packages.empty()) {
        return absl::InvalidArgumentError(
            absl::StrCat("\"", key, "\" belongs before the first package"));
      }
      return ResponseSetting(key, value);
    }
    if (file_.packages.empty()) {
      return absl::InvalidArgumentError(
          absl::StrCat("\"", key, "\" outside a package"));
    }
    // Good for this call only: a later package line may grow the vector and move its elements.
    FlagPackage& package = file_.packages.back();
    if (key == "experiment_token" || key == "server_trigger_token" ||
        key == "tokens_tag") {
      absl::StatusOr<std::string> text = TextValue(value);
      if (!text.ok()) return text.status();
      // Assigning engages the optional even when the text is empty, so a bare "experiment_token"
      // line differs from no line at all. A repeated line overwrites the earlier value.
      std::optional<std::string>& field =
          key == "experiment_token"       ? package.experiment_token
          : key == "server_trigger_token" ? package.server_trigger_token
                                          : package.tokens_tag;
      field = *std::move(text);
      return absl::OkStatus();
    }
    if (key == "partition") return Partition(package, value);
    if (IsFlagType(key)) return Flag(package, key, value);
    return absl::InvalidArgumentError(absl::StrCat("unknown key \"", key, "\""));
  }

  // Moves the result out, so it is called once, after the last line.
  FlagFile Take() { return std::move(file_); }

 private:
  absl::Status Package(absl::string_view name) {
    if (name.empty()) return absl::InvalidArgumentError("package without a name");
    // Names stay unique across the file, so Find has at most one match to return.
    if (file_.Find(name) != nullptr) {
      return absl::InvalidArgumentError(
          absl::StrCat("package \"", name, "\" named twice"));
    }
    file_.packages.emplace_back().name = std::string(name);
    // Flag names need to be unique within one partition only, and a new package starts without
    // partitions.
    names_.clear();
    return absl::OkStatus();
  }

  absl::Status ResponseSetting(absl::string_view key, absl::string_view value) {
    if (key == "status") {
      int status = 0;
      if (!absl::SimpleAtoi(value, &status) || status < 100 || status > 599) {
        return absl::InvalidArgumentError("status is an HTTP status, 100 to 599");
      }
      // Unlike packages and partitions, a repeated setting is no error: the last one wins.
      file_.status = status;
    } else if (key == "server_configuration_version") {
      int64_t version = 0;
      if (!absl::SimpleAtoi(value, &version)) {
        return absl::InvalidArgumentError("not a 64-bit integer");
      }
      file_.server_configuration_version = version;
    } else {
      absl::StatusOr<std::string> text = TextValue(value);
      if (!text.ok()) return text.status();
      (key == "cookie" ? file_.cookie : file_.retry_after) = *std::move(text);
    }
    return absl::OkStatus();
  }

  absl::Status Partition(FlagPackage& package, absl::string_view value) {
    // "partition 4 tag-4" gives id 4 and tag "tag-4"; "partition 4" gives an empty tag.
    auto [id_text, tag_text] = SplitKey(value);
    int64_t id = 0;
    if (!absl::SimpleAtoi(id_text, &id)) {
      return absl::InvalidArgumentError("a partition id is a 64-bit integer");
    }
    // The search includes the partition 0 that Flag adds for early flags, so "int x 1" followed by
    // "partition 0" is reported as named twice.
    for (const FlagPartition& partition : package.partitions) {
      if (partition.id == id) {
        return absl::InvalidArgumentError(
            absl::StrCat("partition ", id, " named twice"));
      }
    }
    absl::StatusOr<std::string> tag = TextValue(tag_text);
    if (!tag.ok()) return tag.status();
    // Added only once both id and tag have parsed, so flags that follow go to this partition
    // through back().
    FlagPartition& partition = package.partitions.emplace_back();
    partition.id = id;
    partition.tag = *std::move(tag);
    names_.clear();
    return absl::OkStatus();
  }

  absl::Status Flag(FlagPackage& package, absl::string_view type,
                    absl::string_view rest) {
    // Flags before any partition line form partition 0 with an empty tag.
    if (package.partitions.empty()) package.partitions.emplace_back();
    Param param;
    absl::Status status = ParseFlag(type, rest, &param);
    if (!status.ok()) return status;
    // insert() reports false in `second` when the name is already there. The set keeps its own
    // copy of the name, so the Param can be moved away afterwards. A bad value is reported before
    // a duplicate name, as parsing comes first.
    if (!names_.insert(param.name()).second) {
      return absl::InvalidArgumentError(
          absl::StrCat("flag \"", param.name(), "\" named twice in a partition"));
    }
    package.partitions.back().params.push_back(std::move(param));
    return absl::OkStatus();
  }

  FlagFile file_;
  std::set<std::string> names_;  // of the current partition
};

}  // namespace

int FlagPackage::flag_count() const {
  int count = 0;
  for (const FlagPartition& partition : partitions) {
    // Flags of type "novalue" count as well.
    count += static_cast<int>(partition.params.size());
  }
  return count;
}

const FlagPackage* FlagFile::Find(absl::string_view package) const {
  for (const FlagPackage& p : packages) {
    // The result points into `packages` and goes stale when that vector changes or is destroyed.
    if (p.name == package) return &p;
  }
  return nullptr;
}

absl::StatusOr<FlagFile> ParseFlagFile(absl::string_view text,
                                       absl::string_view source) {
  Parser parser;
  int number = 0;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    // Blank and comment lines are counted too, so the number in an error matches the position in
    // the file.
    ++number;
    // Removes indentation and the "\r" of a CRLF ending. Blanks at the end of an unquoted value go
    // as well; quotes keep them.
    line = absl::StripAsciiWhitespace(line);
    // A "#" starts a comment only as the first character of the stripped line; further on it
    // belongs to the value.
    if (line.empty() || line.front() == '#') continue;
    auto [key, value] = SplitKey(line);
    absl::Status status = parser.Line(key, value);
    if (!status.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat(source, ":", number, ": ", status.message()));
    }
  }
  return parser.Take();
}

absl::StatusOr<FlagFile> ReadFlagFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError("cannot read the flag file " + path);
  std::ostringstream text;
  // An empty file leaves `text` empty and parses to a FlagFile with its default values.
  text << in.rdbuf();
  // The path serves as the source name, so errors read "path:line: message".
  return ParseFlagFile(text.str(), path);
}

}  // namespace kest::services
