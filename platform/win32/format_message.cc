// FormatMessageW for system messages: table lookup, then the platform's
// buffer rules (caller's buffer or a LocalAlloc'ed one).
#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/message_table.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace {

// Looks up a system message and copies it out with its terminating NUL. The request is checked in
// order: flags and buffer, language, message id, then inserts, and the first failed check sets the
// last error through this function and returns 0. Only then is the target chosen, so a refused
// request writes nothing and allocates nothing.
DWORD Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Language 0 (the caller's default) and every neutral or English language.
bool IsEnglishOrNeutral(DWORD language_id) {
  // The low 10 bits hold the primary language: 0x0409 gives 9, English, whatever its sublanguage.
  const DWORD primary = language_id & 0x3FF;
  return language_id <= 0xFFFF &&
         (primary == LANG_NEUTRAL || primary == LANG_ENGLISH);
}

// "%1".."%99" are inserts; "%%" and the other escapes are not.
bool HasInserts(std::u16string_view text) {
  // Stopping one short keeps text[i + 1] in range, so a lone "%" at the end is no insert.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (text[i + 1] >= u'1' && text[i + 1] <= u'9') return true;
    // Steps over the escaped character, so "%%1" is a percent sign and a 1, not an insert.
    ++i;
  }
  return false;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id,
                     DWORD language_id, LPWSTR buffer, DWORD size,
                     va_list* /*arguments: inserts are never formatted*/) {
  if (kest::win32::InjectedFailure("FormatMessageW")) return 0;
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
      (flags & FORMAT_MESSAGE_FROM_STRING) != 0 || buffer == nullptr ||
      ((flags & FORMAT_MESSAGE_FROM_HMODULE) != 0 && source != nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!IsEnglishOrNeutral(language_id)) {
    return Fail(ERROR_RESOURCE_LANG_NOT_FOUND);
  }
  const std::optional<std::u16string_view> text =
      kest::win32::SystemMessageText(message_id);
  if (!text.has_value()) return Fail(ERROR_MR_MID_NOT_FOUND);
  if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && HasInserts(*text)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const auto length = static_cast<DWORD>(text->size());
  LPWSTR target = buffer;
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // Here size is a minimum: a 19-character text with size 0 gets 20 units. The caller's buffer
    // then receives the pointer and the caller must release it with LocalFree.
    const DWORD characters = std::max(length + 1, size);
    target = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, characters * sizeof(WCHAR)));
    if (target == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *reinterpret_cast<LPWSTR*>(buffer) = target;
  } else if (size < length + 1) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(text->begin(), text->end(), target);
  target[length] = u'\0';
  return length;
}
