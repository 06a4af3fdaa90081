// UTF-8 <-> UTF-16 conversion of the utility library's file and error
// functions, through the system code-page conversion with the UTF-8 code page.
#ifndef KEST_BASE_FILE_UTF16_CONVERSION_H_
#define KEST_BASE_FILE_UTF16_CONVERSION_H_

#include <string>
#include <string_view>

#include "absl/strings/string_view.h"

namespace tarno::util {

// Converts UTF-8 to UTF-16. Unless `lenient`, invalid input fails the
// conversion; lenient conversion replaces it. Empty input gives empty output.
// Returns false on failure, leaving `wide_out` unspecified.
bool Widen(absl::string_view utf8, std::u16string* wide_out, bool lenient);

// Converts UTF-16 to UTF-8, with the same rules as Widen (an unpaired
// surrogate is invalid input).
bool Narrow(std::u16string_view wide, std::string* utf8_out, bool lenient);

}  // namespace tarno::util

#endif  // KEST_BASE_FILE_UTF16_CONVERSION_H_
