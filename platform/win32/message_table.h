// The system message table behind FormatMessageW: the platform's English
// text of each Win32 error code the stand-ins and their users report.
#ifndef KEST_PLATFORM_WIN32_MESSAGE_TABLE_H_
#define KEST_PLATFORM_WIN32_MESSAGE_TABLE_H_

#include <optional>
#include <string_view>

#include "platform/win32/types.h"

namespace kest::win32 {

// The text for `message_id`, ending in "\r\n"; nullopt when there is none.
std::optional<std::u16string_view> SystemMessageText(DWORD message_id);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_MESSAGE_TABLE_H_
