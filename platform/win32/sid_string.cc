// SIDs as text (ConvertSidToStringSidA), their validity (IsValidSid) and the
// mandatory-label SIDs of integrity levels.
#include <cstdint>
#include <cstring>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/sddl.h"
#include "platform/win32/securitybaseapi.h"
#include "platform/win32/sid.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

SidBytes MandatoryLabelSid(uint32_t rid) {
  // Revision 1, one sub-authority and authority 16 in big-endian order. The rid follows in
  // little-endian order, so 8192 (0x2000) adds 00 20 00 00.
  SidBytes sid = {1, 1, 0, 0, 0, 0, 0, 16};
  for (int shift = 0; shift < 32; shift += 8) {
    sid.push_back(static_cast<BYTE>(rid >> shift));
  }
  return sid;
}

// Checks nothing itself: the caller must pass a SID whose 8 + 4 * count bytes are all readable.
std::string SidText(const BYTE* sid) {
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text =
      authority < (uint64_t{1} << 32)
          ? absl::StrCat("S-", sid[0], "-", authority)
          : absl::StrFormat("S-%d-0x%012X", sid[0], authority);
  for (int i = 0; i < sid[1]; ++i) {
    const BYTE* sub = sid + 8 + 4 * i;
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would reach the sign bit. The bytes 20 02 00 00 read as 544.
    absl::StrAppend(&text, "-",
                    uint32_t{sub[0]} | uint32_t{sub[1]} << 8 |
                        uint32_t{sub[2]} << 16 | uint32_t{sub[3]} << 24);
  }
  return text;
}

}  // namespace kest::win32

BOOL IsValidSid(PSID sid) {
  // Looks only at the first two bytes, since the call is given no buffer size; unlike SidLength,
  // it cannot tell whether the sub-authorities are really there.
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return bytes != nullptr && bytes[0] == SID_REVISION &&
         bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

BOOL ConvertSidToStringSidA(PSID sid, LPSTR* string_sid) {
  if (kest::win32::InjectedFailure("ConvertSidToStringSidA")) return FALSE;
  if (sid == nullptr || string_sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const std::string text = kest::win32::SidText(static_cast<const BYTE*>(sid));
  // The caller owns this buffer and frees it with LocalFree. The extra byte holds the NUL.
  auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, text.size() + 1));
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *string_sid = copy;
  return TRUE;
}
