// C-style escaping of text.
#include "net/base/escape_string.h"

namespace orvo::base {

// Maps the text in one pass, so backslashes it adds are never escaped again. Each escape turns one
// byte into two, so the result may outgrow the reserved size: a tab and an x give three bytes.
std::string EscapeString(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\a': escaped += "\\a"; break;
      case '\b': escaped += "\\b"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\v': escaped += "\\v"; break;
      case '\f': escaped += "\\f"; break;
      case '\r': escaped += "\\r"; break;
      case '"': escaped += "\\\""; break;
      case '\'': escaped += "\\'"; break;
      case '\\': escaped += "\\\\"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

}  // namespace orvo::base
