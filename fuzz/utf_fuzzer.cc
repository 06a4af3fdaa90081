// Fuzzes the UTF-8/UTF-16 conversions: the Win32 stand-in's strict
// converters, its code-page calls and the utility library's Widen/Narrow.
// The input is read both as UTF-8 and as UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/string_view.h"
#include "base/file/utf16_conversion.h"
#include "platform/win32/stringapiset.h"
#include "platform/win32/utf_conversion.h"

namespace {

// Aborts rather than using assert, so a failed comparison stops the fuzzer in builds with NDEBUG
// too.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Compares three converters on the same bytes: the strict pair, the library's lenient Widen and
// the code-page call. The lenient result is the reference for MultiByteToWideChar without flags,
// so both must replace malformed input in the same way.
void FromUtf8(std::string_view utf8) {
  const std::optional<std::u16string> wide = kest::win32::Utf8ToWide(utf8);
  const absl::string_view absl_utf8(utf8.data(), utf8.size());
  std::u16string widened;
  Check(tarno::util::Widen(absl_utf8, &widened, /*lenient=*/false) ==
        wide.has_value());
  if (wide.has_value()) {
    Check(widened == *wide);
    // Strict conversion loses nothing: the way back must give the input bytes, and a failed
    // conversion (nullopt) also compares unequal.
    Check(kest::win32::WideToUtf8(*wide) == std::string(utf8));
  }

  std::u16string lenient;
  Check(tarno::util::Widen(absl_utf8, &lenient, /*lenient=*/true));
  if (wide.has_value()) Check(lenient == *wide);
  // Even for malformed input, the lenient result must be well-formed UTF-16, which the strict
  // converter shows by accepting it.
  Check(kest::win32::WideToUtf8(lenient).has_value());

  // The code-page call reports a zero length as an error, so empty input stops here; the cap of
  // 1,048,576 bytes keeps the int casts below in range.
  if (utf8.empty() || utf8.size() > 1 << 20) return;
  const int size = static_cast<int>(utf8.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  Check(needed == static_cast<int>(lenient.size()));
  std::u16string out(static_cast<size_t>(needed), u'\0');
  Check(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(),
                            needed) == needed);
  Check(out == lenient);
  // With MB_ERR_INVALID_CHARS a return of 0 means malformed input; size is above 0 here, so 0
  // cannot mean an empty result.
  Check((MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                             nullptr, 0) != 0) == wide.has_value());
}

// The mirror of FromUtf8, where unpaired surrogates are the malformed input.
void FromUtf16(std::u16string_view wide) {
  const std::optional<std::string> utf8 = kest::win32::WideToUtf8(wide);
  std::string narrowed;
  Check(tarno::util::Narrow(wide, &narrowed, /*lenient=*/false) ==
        utf8.has_value());
  if (utf8.has_value()) {
    Check(narrowed == *utf8);
    Check(kest::win32::Utf8ToWide(*utf8) == std::u16string(wide));
  }

  std::string lenient;
  Check(tarno::util::Narrow(wide, &lenient, /*lenient=*/true));
  if (utf8.has_value()) Check(lenient == *utf8);
  Check(kest::win32::Utf8ToWide(lenient).has_value());

  if (wide.empty() || wide.size() > 1 << 20) return;
  const int size = static_cast<int>(wide.size());
  // A null output of size 0 asks for the length only; the second call must then fill exactly that
  // many bytes.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size,
                                         nullptr, 0, nullptr, nullptr);
  Check(needed == static_cast<int>(lenient.size()));
  std::string out(static_cast<size_t>(needed), '\0');
  Check(WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), needed,
                            nullptr, nullptr) == needed);
  Check(out == lenient);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // Two bytes make one unit in host byte order and an odd last byte is dropped: 5 bytes give 2
  // units. Copying avoids reading the input through a misaligned char16_t pointer.
  std::u16string wide(size / 2, u'\0');
  std::memcpy(wide.data(), data, wide.size() * 2);
  FromUtf16(wide);
  return 0;
}
