// Crash reporting's text conversions over the stand-in's strict transcoder.
#include "crash/text_conversion.h"

#include "platform/win32/utf_conversion.h"

namespace crash_reporter {

// Forwards to the kest::win32 transcoder and passes an empty result through unchanged; only the
// log variant puts fixed text in its place.
std::optional<std::u16string> Utf8ToWide(std::string_view utf8) {
  return kest::win32::Utf8ToWide(utf8);
}

std::optional<std::string> WideToUtf8(std::u16string_view wide) {
  return kest::win32::WideToUtf8(wide);
}

std::optional<std::string> WideToUtf8(const base::FilePath& path) {
  return kest::win32::WideToUtf8(path.value());
}

// A lone surrogate, for example, turns the whole text into "[failed]".
std::string WideToUtf8ForLog(std::u16string_view wide) {
  return WideToUtf8(wide).value_or("[failed]");
}

}  // namespace crash_reporter
