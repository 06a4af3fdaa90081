// SID construction and the text form.
#include "platform/win32/sid.h"

#include <cstdint>
#include <initializer_list>

namespace kest::win32 {
namespace {

// Lays out the revision, the sub-authority count, the authority as six big-endian bytes, then each
// sub-authority as four little-endian bytes. MakeSid(5, {32, 544}) gives 01 02, 00 00 00 00 00 05,
// 20 00 00 00, 20 02 00 00: 16 bytes.
SidBytes MakeSid(uint64_t authority, std::initializer_list<uint32_t> subs) {
  SidBytes sid;
  sid.push_back(1);
  sid.push_back(static_cast<BYTE>(subs.size()));
  for (int shift = 40; shift >= 0; shift -= 8) {
    sid.push_back(static_cast<BYTE>(authority >> shift));
  }
  for (uint32_t sub : subs) {
    for (int shift = 0; shift < 32; shift += 8) {
      sid.push_back(static_cast<BYTE>(sub >> shift));
    }
  }
  return sid;
}

void AppendSubAuthority(SidBytes& sid, uint32_t sub) {
  for (int shift = 0; shift < 32; shift += 8) {
    sid.push_back(static_cast<BYTE>(sub >> shift));
  }
  // Byte 1 is the count and must grow with the bytes, or SidLength and SidText would miss the new
  // sub-authority. The caller keeps it at 15 or below.
  ++sid[1];
}

// Reads digits of `base` from `text` at `pos` into `value`, refusing an
// empty run and values above `limit`.
bool ReadNumber(std::u16string_view text, size_t& pos, int base, uint64_t limit,
                uint64_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size()) {
    const char16_t c = text[pos];
    int digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    value = value * base + static_cast<uint64_t>(digit);
    // Checked after each digit, so value is below 2^48 before the next multiplication and cannot
    // wrap, however long the run of digits is.
    if (value > limit) return false;
    ++pos;
  }
  return pos > start;
}

}  // namespace

SidBytes WorldSid() { return MakeSid(1, {0}); }
SidBytes CreatorOwnerSid() { return MakeSid(3, {0}); }
SidBytes OwnerRightsSid() { return MakeSid(3, {4}); }
SidBytes InteractiveSid() { return MakeSid(5, {4}); }
SidBytes AuthenticatedUsersSid() { return MakeSid(5, {11}); }
SidBytes LocalSystemSid() { return MakeSid(5, {18}); }
SidBytes AdministratorsSid() { return MakeSid(5, {32, 544}); }
SidBytes UsersSid() { return MakeSid(5, {32, 545}); }

SidBytes UserSid(uid_t uid) {
  if (uid == 0) return LocalSystemSid();
  return MakeSid(22, {1, static_cast<uint32_t>(uid)});
}

SidBytes GroupSid(gid_t gid) {
  // Group 0 has no special case: it becomes S-1-22-2-0, while uid 0 becomes S-1-5-18.
  return MakeSid(22, {2, static_cast<uint32_t>(gid)});
}

std::optional<SidBytes> SidOfAlias(std::u16string_view alias) {
  struct Alias {
    std::u16string_view name;
    SidBytes (*sid)();
  };
  // Holds functions rather than SIDs, so the table can be constexpr and a SID is built only for
  // the match. Names compare exactly, case included.
  static constexpr Alias kAliases[] = {
      {u"SY", LocalSystemSid},  {u"BA", AdministratorsSid},
      {u"BU", UsersSid},        {u"WD", WorldSid},
      {u"AU", AuthenticatedUsersSid}, {u"OW", OwnerRightsSid},
      {u"CO", CreatorOwnerSid}, {u"IU", InteractiveSid},
  };
  for (const Alias& entry : kAliases) {
    if (entry.name == alias) return entry.sid();
  }
  return std::nullopt;
}

std::optional<SidBytes> ParseSidText(std::u16string_view text) {
  if (text.substr(0, 4) != u"S-1-") return std::nullopt;
  size_t pos = 4;
  uint64_t authority = 0;
  const bool hex = text.substr(pos, 2) == u"0x" || text.substr(pos, 2) == u"0X";
  if (hex) pos += 2;
  if (!ReadNumber(text, pos, hex ? 16 : 10,
                  hex ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull, authority)) {
    return std::nullopt;
  }
  // Starts with a count of 0, so text that ends after the authority, such as S-1-5, gives an
  // 8-byte SID.
  SidBytes sid = MakeSid(authority, {});
  while (pos < text.size()) {
    // The count is tested before another sub-authority is read, so a sixteenth is refused. A
    // trailing dash gets past this line but fails in ReadNumber, which finds no digits.
    if (text[pos] != u'-' || sid[1] == 15) return std::nullopt;
    ++pos;
    uint64_t sub = 0;
    if (!ReadNumber(text, pos, 10, 0xFFFFFFFFull, sub)) return std::nullopt;
    AppendSubAuthority(sid, static_cast<uint32_t>(sub));
  }
  return sid;
}

size_t SidLength(const BYTE* sid, size_t available) {
  // The size test comes first because the two byte reads depend on it.
  if (available < 8 || sid[0] != 1 || sid[1] > 15) return 0;
  const size_t length = 8 + 4 * static_cast<size_t>(sid[1]);
  return length <= available ? length : 0;
}

}  // namespace kest::win32
