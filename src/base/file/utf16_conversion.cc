// Widen and Narrow over MultiByteToWideChar / WideCharToMultiByte: the output
// is sized by a first call and filled by a second.
#include "base/file/utf16_conversion.h"

#include <climits>

#include "platform/win32/stringapiset.h"

namespace tarno::util {

// Both directions take the same path: empty input is answered at once, the length is checked
// against int, one system call measures the output and a second fills a string of that size. The
// strict flag makes the system call refuse malformed text, which comes back as zero and turns into
// false here. The two calls must get the same input and flags, or the measured size would not fit
// the second result.
bool Widen(absl::string_view utf8, std::u16string* wide_out, bool lenient) {
  if (utf8.empty()) {
    wide_out->clear();
    return true;
  }
  // The system call takes its length as int; a larger size would be cut by the cast, and -1 would
  // mean zero-terminated input.
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return false;
  const DWORD flags = lenient ? 0 : MB_ERR_INVALID_CHARS;
  const int in_size = static_cast<int>(utf8.size());
  // With an explicit length no terminator is counted: the five bytes of "caf\xC3\xA9" need four
  // UTF-16 units.
  const int needed = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in_size,
                                         nullptr, 0);
  if (needed <= 0) return false;
  wide_out->resize(static_cast<size_t>(needed));
  const int written = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in_size,
                                          wide_out->data(), needed);
  if (written <= 0) return false;
  wide_out->resize(static_cast<size_t>(written));
  return true;
}

bool Narrow(std::u16string_view wide, std::string* utf8_out, bool lenient) {
  if (wide.empty()) {
    utf8_out->clear();
    return true;
  }
  if (wide.size() > static_cast<size_t>(INT_MAX)) return false;
  const DWORD flags = lenient ? 0 : WC_ERR_INVALID_CHARS;
  const int in_size = static_cast<int>(wide.size());
  // The last two arguments must be null, since the UTF-8 code page accepts no default character.
  const int needed = WideCharToMultiByte(CP_UTF8, flags, wide.data(), in_size,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  utf8_out->resize(static_cast<size_t>(needed));
  const int written =
      WideCharToMultiByte(CP_UTF8, flags, wide.data(), in_size,
                          utf8_out->data(), needed, nullptr, nullptr);
  if (written <= 0) return false;
  utf8_out->resize(static_cast<size_t>(written));
  return true;
}

}  // namespace tarno::util
