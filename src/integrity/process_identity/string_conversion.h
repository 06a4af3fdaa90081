// UTF-16 to UTF-8 for the paths and names the package data reports.
#ifndef KEST_INTEGRITY_PROCESS_IDENTITY_STRING_CONVERSION_H_
#define KEST_INTEGRITY_PROCESS_IDENTITY_STRING_CONVERSION_H_

#include <string>

namespace kest::desktop::libraries::process_identity {

// WideCharToMultiByte (CP_UTF8, flags 0): an unpaired surrogate becomes
// U+FFFD. An empty input or a failed size query gives the empty string.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace kest::desktop::libraries::process_identity

#endif  // KEST_INTEGRITY_PROCESS_IDENTITY_STRING_CONVERSION_H_
