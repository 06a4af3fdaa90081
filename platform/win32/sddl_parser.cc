// ConvertStringSecurityDescriptorToSecurityDescriptorW: a single pass over
// the text that collects the sections, then one self-relative layout.
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/sddl.h"
#include "platform/win32/sid.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Turns descriptor text into self-relative bytes in LocalAlloc'ed memory. The exported function
// checks its arguments, runs SddlParser::Parse, and calls Layout only when Parse returned 0. Parse
// moves one cursor, pos_, from section to section; the readers it calls leave the owner, group,
// DACL flags and encoded entries in members, from which Layout works out the offsets. Every
// failure returns before an output argument is written.
struct Token {
  std::u16string_view text;
  DWORD value;
};

constexpr Token kAceFlags[] = {
    {u"OI", OBJECT_INHERIT_ACE},       {u"CI", CONTAINER_INHERIT_ACE},
    {u"NP", NO_PROPAGATE_INHERIT_ACE}, {u"IO", INHERIT_ONLY_ACE},
    {u"ID", INHERITED_ACE},
};

// Some tokens stand for several bits, and overlapping ones simply merge: FRFW gives 0x00120089 |
// 0x00120116 = 0x0012019F. WD here is a right; the same letters in an entry's last field are a SID
// alias.
constexpr Token kRights[] = {
    {u"GA", 0x10000000}, {u"GR", 0x80000000}, {u"GW", 0x40000000},
    {u"GX", 0x20000000}, {u"RC", 0x00020000}, {u"SD", 0x00010000},
    {u"WD", 0x00040000}, {u"WO", 0x00080000}, {u"RP", 0x00000010},
    {u"WP", 0x00000020}, {u"CC", 0x00000001}, {u"DC", 0x00000002},
    {u"LC", 0x00000004}, {u"SW", 0x00000008}, {u"LO", 0x00000080},
    {u"DT", 0x00000040}, {u"CR", 0x00000100}, {u"FA", 0x001F01FF},
    {u"FR", 0x00120089}, {u"FW", 0x00120116}, {u"FX", 0x001200A0},
    {u"KA", 0x000F003F}, {u"KR", 0x00020019}, {u"KW", 0x00020006},
    {u"KX", 0x00020019},
};

// ORs the two-letter tokens that make up `text` into `value`; false for
// anything that is not a sequence of known tokens.
template <size_t N>
bool ReadTokens(std::u16string_view text, const Token (&tokens)[N],
                DWORD& value) {
  value = 0;
  // Steps by two, so text of odd length ends in a one-character piece that matches no token and
  // fails. Empty text runs no iteration and succeeds with 0, which lets an entry leave out its
  // flags.
  for (size_t pos = 0; pos < text.size(); pos += 2) {
    const std::u16string_view pair = text.substr(pos, 2);
    bool found = false;
    for (const Token& token : tokens) {
      if (token.text == pair) {
        value |= token.value;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool ReadHexMask(std::u16string_view text, DWORD& value) {
  // Ten characters at most means eight hex digits at most, so the shifts below never push a bit
  // out of the 32-bit value; 0x1FFFFFFFF has eleven characters and is refused.
  if (text.size() < 3 || text.size() > 10 || text[0] != u'0' ||
      (text[1] != u'x' && text[1] != u'X')) {
    return false;
  }
  value = 0;
  for (char16_t c : text.substr(2)) {
    DWORD digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | digit;
  }
  return true;
}

std::optional<SidBytes> ReadSid(std::u16string_view text) {
  // Length alone picks the form: two characters are looked up as an alias, and anything else must
  // parse as SID text.
  if (text.size() == 2) return SidOfAlias(text);
  return ParseSidText(text);
}

// Stores little-endian in place; the bytes written must already exist in `out`.
void PutWord(SidBytes& out, size_t at, WORD value) {
  out[at] = static_cast<BYTE>(value);
  out[at + 1] = static_cast<BYTE>(value >> 8);
}

void PutDword(SidBytes& out, size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

class SddlParser {
 public:
  explicit SddlParser(std::u16string_view text) : text_(text) {}

  // 0, or the Win32 error of the text.
  DWORD Parse() {
    while (pos_ < text_.size()) {
      if (!AtSectionStart(pos_)) return ERROR_INVALID_PARAMETER;
      const char16_t section = text_[pos_];
      pos_ += 2;
      // This stays the error for S, which AtSectionStart accepts but no reader handles: a system
      // ACL ends the value before it and is then refused here.
      DWORD error = ERROR_INVALID_PARAMETER;
      if (section == u'O') error = ReadOwnerOrGroup(owner_);
      if (section == u'G') error = ReadOwnerOrGroup(group_);
      if (section == u'D') error = ReadDacl();
      if (error != 0) return error;
    }
    return 0;
  }

  // The self-relative layout of what Parse collected.
  SidBytes Layout() const {
    SidBytes out(sizeof(SECURITY_DESCRIPTOR_RELATIVE), 0);
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    WORD control = SE_SELF_RELATIVE | dacl_control_;
    if (dacl_seen_) control |= SE_DACL_PRESENT;
    PutWord(out, 2, control);
    // A null DACL keeps offset 0 with SE_DACL_PRESENT set, while an empty one gets an 8-byte list
    // header with no entries. The two mean different things to a reader and must stay distinct.
    if (dacl_seen_ && !dacl_null_) {
      // The offset is the current size, so it is stored before the section is appended. With
      // entries of 20 and 24 bytes the list starts at 20 and takes 8 + 44 = 52, which puts the
      // owner at 72.
      PutDword(out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl),
               static_cast<DWORD>(out.size()));
      const size_t acl = out.size();
      out.resize(acl + sizeof(ACL), 0);
      out[acl] = ACL_REVISION;
      PutWord(out, acl + 2, static_cast<WORD>(sizeof(ACL) + aces_.size()));
      PutWord(out, acl + 4, ace_count_);
      out += aces_;
    }
    if (owner_) {
      PutDword(out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner),
               static_cast<DWORD>(out.size()));
      out += *owner_;
    }
    if (group_) {
      PutDword(out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group),
               static_cast<DWORD>(out.size()));
      out += *group_;
    }
    return out;
  }

 private:
  // A section needs its letter and a colon together: in O:BAG:SY the owner's value ends at G
  // because a colon follows it, leaving BA.
  bool AtSectionStart(size_t at) const {
    if (at + 1 >= text_.size() || text_[at + 1] != u':') return false;
    const char16_t c = text_[at];
    return c == u'O' || c == u'G' || c == u'D' || c == u'S';
  }

  // The end of the section value that starts at pos_.
  size_t ValueEnd() const {
    size_t end = pos_;
    while (end < text_.size() && !AtSectionStart(end)) ++end;
    return end;
  }

  DWORD ReadOwnerOrGroup(std::optional<SidBytes>& slot) {
    // A filled slot means the section has already appeared, and a repeat is refused rather than
    // replacing the first.
    if (slot) return ERROR_INVALID_PARAMETER;
    const size_t end = ValueEnd();
    slot = ReadSid(text_.substr(pos_, end - pos_));
    pos_ = end;
    return slot ? 0 : ERROR_INVALID_SID;
  }

  DWORD ReadDacl() {
    if (dacl_seen_) return ERROR_INVALID_PARAMETER;
    dacl_seen_ = true;
    if (DWORD error = ReadDaclFlags(); error != 0) return error;
    while (pos_ < text_.size() && text_[pos_] == u'(') {
      const size_t close = text_.find(u')', pos_);
      if (close == std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
      // Flags are read before entries, so dacl_null_ is settled by now; a null DACL has no list to
      // hold an entry.
      if (dacl_null_) return ERROR_INVALID_ACL;
      if (DWORD error = ReadAce(text_.substr(pos_ + 1, close - pos_ - 1));
          error != 0) {
        return error;
      }
      pos_ = close + 1;
    }
    // Whatever follows the last entry is left to Parse, which refuses it unless a section starts
    // there.
    return 0;
  }

  DWORD ReadDaclFlags() {
    static constexpr std::u16string_view kNoAccessControl =
        u"NO_ACCESS_CONTROL";
    // Flags follow one another without separators: PAI sets 0x1000 and then 0x0400.
    while (pos_ < text_.size() && text_[pos_] != u'(' && !AtSectionStart(pos_)) {
      const std::u16string_view rest = text_.substr(pos_);
      if (rest.substr(0, kNoAccessControl.size()) == kNoAccessControl) {
        dacl_null_ = true;
        pos_ += kNoAccessControl.size();
      } else if (rest[0] == u'P') {
        dacl_control_ |= SE_DACL_PROTECTED;
        pos_ += 1;
      } else if (rest.substr(0, 2) == u"AI") {
        dacl_control_ |= SE_DACL_AUTO_INHERITED;
        pos_ += 2;
      } else if (rest.substr(0, 2) == u"AR") {
        dacl_control_ |= SE_DACL_AUTO_INHERIT_REQ;
        pos_ += 2;
      } else {
        return ERROR_INVALID_PARAMETER;
      }
    }
    return 0;
  }

  // One "type;flags;rights;object;inherited object;sid" entry.
  DWORD ReadAce(std::u16string_view entry) {
    std::u16string_view fields[6];
    size_t count = 0;
    for (size_t start = 0;;) {
      const size_t end = entry.find(u';', start);
      // Checked before the store, so a seventh field never writes past the array. A;;GA;;;WD
      // splits into A, empty, GA, empty, empty and WD.
      if (count == 6) return ERROR_INVALID_ACL;  // extra fields
      fields[count++] = end == std::u16string_view::npos
                            ? entry.substr(start)
                            : entry.substr(start, end - start);
      if (end == std::u16string_view::npos) break;
      start = end + 1;
    }
    if (count != 6) return ERROR_INVALID_ACL;
    BYTE type;
    if (fields[0] == u"A") {
      type = ACCESS_ALLOWED_ACE_TYPE;
    } else if (fields[0] == u"D") {
      type = ACCESS_DENIED_ACE_TYPE;
    } else {
      return ERROR_INVALID_ACL;
    }
    DWORD flags = 0;
    DWORD mask = 0;
    // A failed ReadHexMask may leave a partial value, but ReadTokens starts again from 0. An empty
    // rights field passes with mask 0.
    if (!ReadTokens(fields[1], kAceFlags, flags) ||
        !(ReadHexMask(fields[2], mask) || ReadTokens(fields[2], kRights, mask)) ||
        !fields[3].empty() || !fields[4].empty()) {
      return ERROR_INVALID_ACL;
    }
    const std::optional<SidBytes> sid = ReadSid(fields[5]);
    if (!sid) return ERROR_INVALID_ACL;
    const size_t ace_size = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sid->size();
    // AclSize is a 16-bit byte count that includes the list header, hence the limit. It also keeps
    // ace_count_ within its WORD, since each entry takes at least 8 bytes.
    if (sizeof(ACL) + aces_.size() + ace_size > 0xFFFF) return ERROR_INVALID_ACL;
    const size_t at = aces_.size();
    aces_.resize(at + 8, 0);
    aces_[at] = type;
    aces_[at + 1] = static_cast<BYTE>(flags);
    PutWord(aces_, at + 2, static_cast<WORD>(ace_size));
    PutDword(aces_, at + 4, mask);
    aces_ += *sid;
    ++ace_count_;
    return 0;
  }

  const std::u16string_view text_;
  size_t pos_ = 0;
  std::optional<SidBytes> owner_;
  std::optional<SidBytes> group_;
  bool dacl_seen_ = false;
  bool dacl_null_ = false;
  WORD dacl_control_ = 0;
  // Encoded entries in text order, without the list header, which Layout adds.
  SidBytes aces_;
  WORD ace_count_ = 0;
};

}  // namespace
}  // namespace kest::win32

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
    ULONG* size) {
  if (kest::win32::InjectedFailure(
          "ConvertStringSecurityDescriptorToSecurityDescriptorW")) {
    return FALSE;
  }
  if (text == nullptr || descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  kest::win32::SddlParser parser{std::u16string_view(text)};
  if (DWORD error = parser.Parse(); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  const kest::win32::SidBytes bytes = parser.Layout();
  void* memory = LocalAlloc(LMEM_FIXED, bytes.size());
  if (memory == nullptr) return FALSE;
  std::memcpy(memory, bytes.data(), bytes.size());
  *descriptor = memory;
  if (size != nullptr) *size = static_cast<ULONG>(bytes.size());
  return TRUE;
}
