// The system message texts, in code order.
#include "platform/win32/message_table.h"

#include <algorithm>
#include <iterator>

namespace kest::win32 {
namespace {

// Finds a system message by binary search in a constant table sorted by id. SystemMessageText goes
// to the first entry not below the requested id, then checks for an exact match, since the ids
// have gaps. The views it returns point at string literals, so they stay valid for the life of the
// program and need no copy.
struct Message {
  DWORD id;
  // The text is handed out raw: insert markers such as %1 in message 193, or %1 and %2 in 317, are
  // left for the caller to deal with.
  std::u16string_view text;
};

// Ids must rise strictly from entry to entry, because lower_bound relies on the order; an entry
// added out of place could make itself or others unfindable. Compared as unsigned, 0x8009000B is
// above 1921 and so belongs last.
constexpr Message kMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this "
        u"command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this "
         u"operation.\r\n"},
    {17, u"The system cannot move the file to a different disk drive.\r\n"},
    {19, u"The media is write protected.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {32, u"The process cannot access the file because it is being used by "
         u"another process.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {39, u"The disk is full.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {53, u"The network path was not found.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is "
          u"incorrect.\r\n"},
    {131, u"An attempt was made to move the file pointer before the "
          u"beginning of the file.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {193, u"%1 is not a valid Win32 application.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {223, u"The file size exceeds the limit allowed and cannot be "
          u"saved.\r\n"},
    {232, u"The pipe is being closed.\r\n"},
    {234, u"More data is available.\r\n"},
    {259, u"No more data is available.\r\n"},
    {317, u"The system cannot find message text for message number 0x%1 in "
          u"the message file for %2.\r\n"},
    {995, u"The I/O operation has been aborted because of either a thread "
          u"exit or an application request.\r\n"},
    {998, u"Invalid access to memory location.\r\n"},
    {1004, u"Invalid flags.\r\n"},
    {1113, u"No mapping for the Unicode character exists in the target "
           u"multi-byte code page.\r\n"},
    {1117, u"The request could not be performed because of an I/O device "
           u"error.\r\n"},
    {1325, u"Unable to update the password. The value provided for the new "
           u"password does not meet the length, complexity, or history "
           u"requirements of the domain.\r\n"},
    {1392, u"The file or directory is corrupted and unreadable.\r\n"},
    {1460, u"This operation returned because the timeout period "
           u"expired.\r\n"},
    {1812, u"The specified image file did not contain a resource "
           u"section.\r\n"},
    {1813, u"The specified resource type cannot be found in the image "
           u"file.\r\n"},
    {1814, u"The specified resource name cannot be found in the image "
           u"file.\r\n"},
    {1815, u"The specified resource language ID cannot be found in the image "
           u"file.\r\n"},
    {1921, u"The name of the file cannot be resolved by the system.\r\n"},
    {0x8009000B, u"Key not valid for use in specified state.\r\n"},
};

}  // namespace

std::optional<std::u16string_view> SystemMessageText(DWORD message_id) {
  // For 5 this stops at entry 5; for 7, which has none, it stops at 8; for an id above 0x8009000B
  // it reaches the end.
  const auto* it = std::lower_bound(
      std::begin(kMessages), std::end(kMessages), message_id,
      [](const Message& message, DWORD id) { return message.id < id; });
  // The end test must come first, as the end iterator cannot be dereferenced. The id test then
  // turns away a neighbour: for 7 the entry found is 8, so the result is nullopt and not the text
  // about memory.
  if (it == std::end(kMessages) || it->id != message_id) return std::nullopt;
  return it->text;
}

}  // namespace kest::win32
