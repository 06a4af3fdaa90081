// Splitting a Windows command line into the program and its arguments, as
// process creation and the C runtime of the launched program do.
#ifndef KEST_PLATFORM_WIN32_COMMAND_LINE_H_
#define KEST_PLATFORM_WIN32_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest::win32 {

inline constexpr size_t kMaxCommandLineLength = 32767;  // with the NUL

// The words of `command_line`. The first word ends at the next quote when it
// starts with one, else at white space (no escapes). The others follow the C
// runtime: white space separates outside quotes; 2n backslashes before a
// quote give n backslashes and the quote toggles quoting, 2n+1 give n and a
// literal quote; "" inside quotes is a literal quote; other backslashes are
// literal. Nullopt when a quote is left open or there is no word at all.
std::optional<std::vector<std::u16string>> SplitCommandLine(
    std::u16string_view command_line);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_COMMAND_LINE_H_
