// Strict UTF-8 <-> UTF-16 conversion for crash reporting: malformed input
// yields no text at all (no replacement characters, no partial result).
#ifndef KEST_CRASH_TEXT_CONVERSION_H_
#define KEST_CRASH_TEXT_CONVERSION_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/crashdump/file_path.h"

namespace crash_reporter {

std::optional<std::u16string> Utf8ToWide(std::string_view utf8);

std::optional<std::string> WideToUtf8(std::u16string_view wide);
std::optional<std::string> WideToUtf8(const base::FilePath& path);

// WideToUtf8, or "[failed]" for log lines.
std::string WideToUtf8ForLog(std::u16string_view wide);

}  // namespace crash_reporter

#endif  // KEST_CRASH_TEXT_CONVERSION_H_
