// C-style escaping of text for diagnostic strings.
#ifndef KEST_NET_BASE_ESCAPE_STRING_H_
#define KEST_NET_BASE_ESCAPE_STRING_H_

#include <string>

namespace orvo::base {

// Replaces BEL, backspace, tab, line feed, vertical tab, form feed, carriage
// return, the two quotes and the backslash by their backslash escapes; every
// other byte, printable or not, is copied unchanged.
std::string EscapeString(const std::string& text);

}  // namespace orvo::base

#endif  // KEST_NET_BASE_ESCAPE_STRING_H_
