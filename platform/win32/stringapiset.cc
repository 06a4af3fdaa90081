// The code-page conversion calls for CP_UTF8: argument checks and the
// platform's sizing rules around the transcoders of utf_conversion.h.
#include "platform/win32/stringapiset.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace {

// The input's length in units (-1: through its NUL), or -1 when invalid.
template <typename Char>
long long InputLength(const Char* input, int input_size) {
  if (input == nullptr || input_size == 0 || input_size < -1) return -1;
  if (input_size > 0) return input_size;
  // Counting in long long leaves room for the NUL even when the text is INT_MAX units long, and
  // keeps -1 free as the error value.
  return static_cast<long long>(std::char_traits<Char>::length(input)) + 1;
}

// Copies a finished conversion out, or reports its size, as both calls do.
template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* output,
            int output_size) {
  // UTF-8 can take three bytes for one UTF-16 unit, so an input whose length fits an int may
  // convert to more than an int can report.
  if (converted.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(converted.size());
  if (output_size == 0) return needed;
  // All or nothing: three units for a buffer of two leave the output untouched. No NUL is added on
  // success; one is there only if the input included it.
  if (needed > output_size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted.begin(), converted.end(), output);
  return needed;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH input,
                        int input_size, LPWSTR output, int output_size) {
  if (kest::win32::InjectedFailure("MultiByteToWideChar")) return 0;
  const long long length = InputLength(input, input_size);
  // Argument errors win over flag errors: code page 1252 with bad flags gives
  // ERROR_INVALID_PARAMETER. Rejecting a negative length here also keeps -1 from turning into a
  // huge size_t below.
  if (code_page != CP_UTF8 || length < 0 || output_size < 0 ||
      (output == nullptr && output_size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::u16string converted;
  // The conversion runs in full even when output_size is 0, so a size query under
  // MB_ERR_INVALID_CHARS already fails on invalid input.
  if (!kest::win32::utf_internal::AppendUtf8AsUtf16(
          std::string_view(input, static_cast<std::size_t>(length)),
          (flags & MB_ERR_INVALID_CHARS) != 0, &converted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(converted, output, output_size);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH input,
                        int input_size, LPSTR output, int output_size,
                        LPCCH default_char, LPBOOL used_default_char) {
  if (kest::win32::InjectedFailure("WideCharToMultiByte")) return 0;
  const long long length = InputLength(input, input_size);
  // A non-null default_char or used_default_char is refused before converting, whether or not the
  // text would need a replacement.
  if (code_page != CP_UTF8 || length < 0 || output_size < 0 ||
      (output == nullptr && output_size != 0) || default_char != nullptr ||
      used_default_char != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The strict flag differs by direction: 0x80 passes here, while 0x8, which MultiByteToWideChar
  // takes, is a bad flag.
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::string converted;
  if (!kest::win32::utf_internal::AppendUtf16AsUtf8(
          std::u16string_view(input, static_cast<std::size_t>(length)),
          (flags & WC_ERR_INVALID_CHARS) != 0, &converted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(converted, output, output_size);
}
