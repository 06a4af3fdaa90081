// Service names, display names and command lines as records keep them.
#include "platform/win32/service_names.h"

#include <string_view>

#include "platform/win32/command_line.h"
#include "platform/win32/service_record.h"
#include "platform/win32/utf_conversion.h"

namespace kest::win32 {
namespace {

// Turns a caller's wide text into checked UTF-8 for three entry points that set their own limits;
// length is counted in UTF-16 units before conversion, so 256 units of "ü" pass although they take
// 512 bytes.
std::optional<std::string> RecordText(LPCWSTR text, size_t max_length) {
  if (text == nullptr) return std::nullopt;
  const std::u16string_view wide(text);
  if (wide.size() > max_length) return std::nullopt;
  std::optional<std::string> utf8 = WideToUtf8(wide);
  if (!utf8 || !IsRecordText(*utf8)) return std::nullopt;
  return utf8;
}

}  // namespace

// Null, empty and overlong names are already refused by DisplayNameText.
std::optional<std::string> ServiceNameText(LPCWSTR name) {
  std::optional<std::string> text = DisplayNameText(name);
  if (text && text->find_first_of("/\\") != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> DisplayNameText(LPCWSTR name) {
  std::optional<std::string> text = RecordText(name, kMaxServiceNameLength);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Empty text passes here, unlike for names; the longest accepted is one unit below
// kMaxCommandLineLength.
std::optional<std::string> CommandText(LPCWSTR text) {
  return RecordText(text, kMaxCommandLineLength - 1);
}

}  // namespace kest::win32
