// Utf16ToUtf8 through the platform's conversion call.
#include "integrity/process_identity/string_conversion.h"

#include <climits>

#include "platform/win32/stringapiset.h"

namespace kest::desktop::libraries::process_identity {

// Converts in two passes: the first call only measures, the second fills a buffer of that size.
// The length is passed explicitly as an int, so longer texts are refused, embedded nulls survive
// and no terminator is written. A single U+00E9 unit measures 2 bytes.
std::string Utf16ToUtf8(const std::u16string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return "";
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length,
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string out(static_cast<size_t>(size), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length,
                                          out.data(), size, nullptr, nullptr);
  if (written <= 0) return "";
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace kest::desktop::libraries::process_identity
