// A small wire-format walker over the two messages of a configuration
// package: the package itself and the value of one flag.
#include "tools/host/configuration_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "google/protobuf/io/coded_stream.h"

namespace kest::host {
namespace {

using ::google::protobuf::io::CodedInputStream;

// Turns the bytes of a configuration package into printable lines by splitting them into raw wire
// fields first and giving each field its meaning by number afterwards. ConfigurationText splits
// the package, prints plain fields as it meets them and passes each flag entry to AddFlag, which
// splits the entry and has FlagValueText render the nested value. All three levels share
// ParseFields, and the wire type of a known field is checked before its payload is used. Flags
// gather in a map owned by ConfigurationText and are printed last. An error at any level ends the
// whole decode, so no partial list is returned.
enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// One field as it stands on the wire.
struct WireField {
  int number = 0;
  int wire_type = 0;
  uint64_t scalar = 0;  // varint, fixed64 and fixed32 fields
  std::string bytes;    // length-delimited fields
};

// Fields come back in wire order with duplicates kept, so the callers decide what a repeated field
// means. Empty input gives an empty vector, not an error.
absl::StatusOr<std::vector<WireField>> ParseFields(absl::string_view bytes,
                                                   absl::string_view what) {
  CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  std::vector<WireField> fields;
  while (true) {
    const uint32_t tag = input.ReadTag();
    // ReadTag returns 0 at the end of the input but also for a zero or unreadable tag; the check
    // after the loop tells these apart.
    if (tag == 0) break;
    WireField field;
    // The low three bits are the wire type and the rest is the number: tag 0x0a is 10, so 10 >> 3
    // = 1 and 10 & 7 = 2, a length-delimited field 1.
    field.number = static_cast<int>(tag >> 3);
    field.wire_type = static_cast<int>(tag & 7);
    // Tags 1 to 7 carry field number 0, which is not valid; ok is then false from the start and
    // the && in each case skips the read.
    bool ok = field.number > 0;
    uint32_t scalar32 = 0;
    uint32_t size = 0;
    switch (field.wire_type) {
      case kVarint:
        ok = ok && input.ReadVarint64(&field.scalar);
        break;
      case kFixed64:
        ok = ok && input.ReadLittleEndian64(&field.scalar);
        break;
      case kFixed32:
        ok = ok && input.ReadLittleEndian32(&scalar32);
        field.scalar = scalar32;
        break;
      case kLengthDelimited:
        // ReadString refuses a size beyond the remaining bytes.
        ok = ok && input.ReadVarint32(&size) &&
             input.ReadString(&field.bytes, static_cast<int>(size));
        break;
      // Wire types 3, 4, 6 and 7 end here, so a message that uses groups counts as malformed.
      default:
        ok = false;
    }
    if (!ok) {
      // The position is where reading stopped, which can lie past the start of the bad field.
      return absl::DataLossError(
          absl::StrCat("malformed ", what, " at byte ",
                       input.CurrentPosition()));
    }
    fields.push_back(std::move(field));
  }
  // A stray zero tag ends the loop without marking a proper end, so the bytes 08 01 00 are refused
  // instead of passing as a lone field 1.
  if (!input.ConsumedEntireMessage() ||
      input.CurrentPosition() != static_cast<int>(bytes.size())) {
    return absl::DataLossError(absl::StrCat("malformed ", what));
  }
  return fields;
}

absl::Status WrongType(const WireField& field, absl::string_view what) {
  return absl::DataLossError(absl::StrCat("field ", field.number, " of ", what,
                                          " has wire type ", field.wire_type));
}

// The shortest text that reads back as the same double.
std::string DoubleText(double value) {
  std::string text;
  // Seventeen significant digits identify every finite double, so the loop finds a match by then.
  // 1234.5 reads "1e+03" at precision 1 and stops at precision 5 with "1234.5". NaN equals
  // nothing, so it runs all the passes and keeps the last text.
  for (int precision = 1; precision <= 17; ++precision) {
    text = absl::StrFormat("%.*g", precision, value);
    if (std::strtod(text.c_str(), nullptr) == value) break;
  }
  return text;
}

std::string Quoted(absl::string_view text) {
  return absl::StrCat("\"", absl::CHexEscape(text), "\"");
}

// The typed value of one flag; the last value field on the wire wins, as
// for any oneof.
absl::StatusOr<std::string> FlagValueText(absl::string_view bytes) {
  absl::StatusOr<std::vector<WireField>> fields = ParseFields(bytes, "flag");
  if (!fields.ok()) return fields.status();
  // Stays in place for an empty message or one with only unknown fields, so a flag without a value
  // is shown, not refused.
  std::string text = "no value";
  for (const WireField& f : *fields) {
    // Unknown numbers also get kVarint here, but the range test below keeps them from being
    // compared with it.
    const int expected = f.number == 1 || f.number == 3 ? kFixed64
                         : f.number == 4 || f.number == 5 ? kLengthDelimited
                                                          : kVarint;
    if (f.number >= 1 && f.number <= 6 && f.wire_type != expected) {
      return WrongType(f, "a flag");
    }
    switch (f.number) {
      case 1:
        text = absl::StrCat("int ", static_cast<int64_t>(f.scalar));
        break;
      case 2:
        text = absl::StrCat("bool ", f.scalar != 0 ? "true" : "false");
        break;
      case 3: {
        double value;
        static_assert(sizeof(value) == sizeof(f.scalar));
        // Copies the bits instead of converting the number: 0x3ff0000000000000 becomes 1.0 and
        // prints as "double 1".
        std::memcpy(&value, &f.scalar, sizeof(value));
        text = absl::StrCat("double ", DoubleText(value));
        break;
      }
      case 4:
        text = absl::StrCat("string ", Quoted(f.bytes));
        break;
      case 5:
        text = absl::StrCat("bytes ", absl::BytesToHexString(f.bytes));
        break;
      case 6:
        // The presence of field 6 is enough; its value is not looked at.
        text = "deleted";
        break;
      default:
        break;  // a field this host does not know
    }
  }
  return text;
}

// Adds one map entry {1: name, 2: flag} to `flags`.
absl::Status AddFlag(absl::string_view entry,
                     std::map<std::string, std::string>& flags) {
  absl::StatusOr<std::vector<WireField>> fields =
      ParseFields(entry, "flag entry");
  if (!fields.ok()) return fields.status();
  std::string name;
  std::string value_bytes;
  for (const WireField& f : *fields) {
    if (f.number != 1 && f.number != 2) continue;
    if (f.wire_type != kLengthDelimited) return WrongType(f, "a flag entry");
    (f.number == 1 ? name : value_bytes) = f.bytes;
  }
  // An entry without field 2 leaves value_bytes empty, which parses as an empty flag and yields
  // "no value".
  absl::StatusOr<std::string> value = FlagValueText(value_bytes);
  if (!value.ok()) return value.status();
  // A later entry of the same name replaces the earlier one, so the count printed at the end is of
  // distinct names.
  flags[name] = *std::move(value);
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::vector<std::string>> ConfigurationText(
    absl::string_view bytes) {
  absl::StatusOr<std::vector<WireField>> fields =
      ParseFields(bytes, "configuration package");
  if (!fields.ok()) return fields.status();

  std::vector<std::string> lines;
  std::map<std::string, std::string> flags;
  for (const WireField& f : *fields) {
    // Field 7 is a nested flag entry, grouped here because it shares the length-delimited wire
    // type. Numbers in neither group, such as 3, skip the check and reach the default case.
    const bool text_field = f.number == 1 || f.number == 4 || f.number == 5 ||
                            f.number == 6 || f.number == 7 || f.number == 9 ||
                            f.number == 10;
    const bool number_field = f.number == 2 || f.number == 8 || f.number == 11;
    if ((text_field && f.wire_type != kLengthDelimited) ||
        (number_field && f.wire_type != kVarint)) {
      return WrongType(f, "the package");
    }
    const auto number = static_cast<int64_t>(f.scalar);
    switch (f.number) {
      case 1:
        lines.push_back(absl::StrCat("package: ", Quoted(f.bytes)));
        break;
      case 2:
        lines.push_back(absl::StrCat("version: ", number));
        break;
      case 4:
        lines.push_back(absl::StrCat("account: ", Quoted(f.bytes)));
        break;
      case 5:
        lines.push_back(
            absl::StrCat("experiment token: ", f.bytes.size(), " bytes"));
        break;
      case 6:
        lines.push_back(absl::StrCat("snapshot token: ", Quoted(f.bytes)));
        break;
      case 7:
        if (absl::Status status = AddFlag(f.bytes, flags); !status.ok()) {
          return status;
        }
        break;
      case 8:
        lines.push_back(absl::StrCat("server configuration version: ", number));
        break;
      case 9:
        lines.push_back(
            absl::StrCat("server trigger token: ", f.bytes.size(), " bytes"));
        break;
      case 10:
        lines.push_back(absl::StrCat("cookie: ", f.bytes.size(), " bytes"));
        break;
      case 11:
        lines.push_back(absl::StrCat("accounts: ", number));
        break;
      default:
        // Only the number is shown, so a package with fields unknown here still decodes.
        lines.push_back(absl::StrCat("unknown field ", f.number));
        break;
    }
  }
  // Printed after the loop because entries may stand between other fields and may still be
  // replaced until the last one is read.
  lines.push_back(absl::StrCat("flags: ", flags.size()));
  for (const auto& [name, value] : flags) {
    lines.push_back(absl::StrCat("  ", name, " = ", value));
  }
  return lines;
}

}  // namespace kest::host
