// Win32 path text to POSIX path: prefix handling, refusals, separators.
#include "platform/win32/path_mapping.h"

#include <cctype>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Turns Win32 path text into a POSIX path in one pass: decode to UTF-8, strip or refuse the
// prefix, refuse drive paths, then copy with separators changed. The prefix tests run from the
// most specific to the least, because the later ones also match earlier forms. Refusals go through
// Refuse, which sets the last error and yields nullopt.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kGlobalRoot = "GLOBALROOT\\";
constexpr std::string_view kRootDevice = "\\Device\\Root";

bool IsInvalidNameCharacter(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
  // characters without this cast.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> Refuse(DWORD error) {
  SetLastError(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ToPosixPath(LPCWSTR path) {
  if (path == nullptr || path[0] == u'\0') {
    return Refuse(ERROR_PATH_NOT_FOUND);
  }
  const std::optional<std::string> utf8 = WideToUtf8(path);
  if (!utf8.has_value()) return Refuse(ERROR_INVALID_NAME);
  std::string_view text = *utf8;

  if (StartsWith(text, "\\\\?\\")) {
    text.remove_prefix(4);
    if (StartsWith(text, "UNC\\") || StartsWith(text, "unc\\")) {
      return Refuse(ERROR_BAD_NETPATH);
    }
    if (text.empty()) return Refuse(ERROR_INVALID_NAME);
    if (StartsWithIgnoringCase(text, kGlobalRoot)) {
      // "\\?\globalroot\Device\Root\tmp\x" is now "\Device\Root\tmp\x"; dropping the device leaves
      // "\tmp\x", which the loop below turns into "/tmp/x".
      text.remove_prefix(kGlobalRoot.size() - 1);  // keeps its backslash
      if (!StartsWith(text, kRootDevice)) return Refuse(ERROR_PATH_NOT_FOUND);
      text.remove_prefix(kRootDevice.size());
      if (text.empty()) return std::string("/");
      // Without this test, "\Device\RootX" would match the device by its first letters alone.
      if (text[0] != '\\') return Refuse(ERROR_PATH_NOT_FOUND);
    }
  } else if (StartsWith(text, "\\\\.\\") || StartsWith(text, "//./")) {
    // Must precede the two-separator test, which would report "\\.\" as a network path.
    return Refuse(ERROR_FILE_NOT_FOUND);
  } else if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    return Refuse(ERROR_BAD_NETPATH);
  } else if (text[0] == '\\') {
    return Refuse(ERROR_PATH_NOT_FOUND);
  }
  // Runs after prefix removal, so "\\?\C:\x" is caught as well; left to the loop, its colon would
  // give ERROR_INVALID_NAME instead.
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    return Refuse(ERROR_PATH_NOT_FOUND);
  }

  std::string posix;
  posix.reserve(text.size());
  for (const char c : text) {
    if (IsInvalidNameCharacter(c)) return Refuse(ERROR_INVALID_NAME);
    posix.push_back(c == '\\' ? '/' : c);
  }
  return posix;
}

}  // namespace kest::win32
