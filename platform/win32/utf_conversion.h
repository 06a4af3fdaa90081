// Strict UTF-8 <-> UTF-16 conversion for the stand-ins' own use, and the
// transcoders beneath the code-page conversion calls.
#ifndef KEST_PLATFORM_WIN32_UTF_CONVERSION_H_
#define KEST_PLATFORM_WIN32_UTF_CONVERSION_H_

#include <optional>
#include <string>
#include <string_view>

namespace kest::win32 {

// The UTF-16 form of `utf8`, or nullopt when it is not valid UTF-8.
std::optional<std::u16string> Utf8ToWide(std::string_view utf8);

// The UTF-8 form of `wide`, or nullopt when it holds an unpaired surrogate.
std::optional<std::string> WideToUtf8(std::u16string_view wide);

namespace utf_internal {

// Appends the conversion of `in` to *out. Strict: false at the first invalid
// sequence (with *out partly filled). Lenient: each maximal invalid
// subsequence becomes U+FFFD and the result is always true.
bool AppendUtf8AsUtf16(std::string_view in, bool strict, std::u16string* out);
bool AppendUtf16AsUtf8(std::u16string_view in, bool strict, std::string* out);

}  // namespace utf_internal

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_UTF_CONVERSION_H_
