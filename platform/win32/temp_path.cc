// GetTempPathW over $TMPDIR.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

// Converts the folder to UTF-16, with /tmp for an unset or empty variable, and ends it with a
// separator.
DWORD GetTempPathW(DWORD length, LPWSTR buffer) {
  const char* folder = std::getenv("TMPDIR");
  std::optional<std::u16string> wide =
      kest::win32::Utf8ToWide(folder != nullptr && *folder != '\0' ? folder : "/tmp");
  if (!wide) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (wide->back() != u'/' && wide->back() != u'\\') wide->push_back(u'\\');
  // Lengths count WCHARs. For "/tmp\" a short or null buffer returns 6, terminator included;
  // success returns 5, without it.
  if (buffer == nullptr || wide->size() + 1 > length) {
    return static_cast<DWORD>(wide->size() + 1);
  }
  std::memcpy(buffer, wide->c_str(), (wide->size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide->size());
}
