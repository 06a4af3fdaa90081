// System message texts and FormatMessageW's buffer rules.
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/message_table.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace {

// These tests check the message texts, the buffer handling of FormatMessageW, the requests it
// refuses, and the LocalAlloc and LocalFree pair behind its allocated buffers. Most calls use this
// flag set, which asks for system texts and accepts inserts unformatted. Where a call should fail,
// the tests check both the 0 result and the last error.
constexpr DWORD kSystem =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::u16string Message(DWORD id) {
  WCHAR buffer[1024];
  const DWORD length = FormatMessageW(kSystem, nullptr, id, 0, buffer, 1024,
                                      nullptr);
  // Built from the returned length, so a failed call gives an empty string and the unset buffer is
  // not read.
  return std::u16string(buffer, length);
}

TEST(FormatMessageTest, SystemTexts) {
  EXPECT_EQ(Message(ERROR_FILE_NOT_FOUND),
            u"The system cannot find the file specified.\r\n");
  EXPECT_EQ(Message(ERROR_ACCESS_DENIED), u"Access is denied.\r\n");
  EXPECT_EQ(Message(ERROR_MORE_DATA), u"More data is available.\r\n");
}

// Every code the stand-ins set has a text, each ending as the platform's do.
TEST(FormatMessageTest, EveryReportedCodeHasAText) {
  const DWORD codes[] = {
      ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND,
      ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES, ERROR_ACCESS_DENIED,
      ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY,
      ERROR_NOT_SAME_DEVICE, ERROR_WRITE_PROTECT, ERROR_NOT_READY,
      ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_HANDLE_EOF,
      ERROR_HANDLE_DISK_FULL, ERROR_NOT_SUPPORTED, ERROR_BAD_NETPATH,
      ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE,
      ERROR_DISK_FULL, ERROR_CALL_NOT_IMPLEMENTED, ERROR_INSUFFICIENT_BUFFER,
      ERROR_INVALID_NAME, ERROR_NEGATIVE_SEEK, ERROR_DIR_NOT_EMPTY,
      ERROR_ALREADY_EXISTS, ERROR_FILENAME_EXCED_RANGE, ERROR_FILE_TOO_LARGE,
      ERROR_NO_DATA, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS,
      ERROR_MR_MID_NOT_FOUND, ERROR_OPERATION_ABORTED, ERROR_NOACCESS,
      ERROR_INVALID_FLAGS, ERROR_NO_UNICODE_TRANSLATION, ERROR_IO_DEVICE,
      ERROR_TIMEOUT, ERROR_RESOURCE_LANG_NOT_FOUND,
      ERROR_CANT_RESOLVE_FILENAME, ERROR_BAD_EXE_FORMAT,
      ERROR_RESOURCE_DATA_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND,
      ERROR_RESOURCE_NAME_NOT_FOUND,
  };
  for (const DWORD code : codes) {
    const auto text = kest::win32::SystemMessageText(code);
    // Stops the test here, as the lines below dereference the optional.
    ASSERT_TRUE(text.has_value()) << code;
    EXPECT_GT(text->size(), 3u) << code;
    // Each text must end in a line break, with no space left just before it.
    EXPECT_EQ(text->substr(text->size() - 2), u"\r\n") << code;
    EXPECT_NE((*text)[text->size() - 3], u' ') << code;
  }
}

TEST(FormatMessageTest, UnknownCodeFails) {
  WCHAR buffer[64];
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, 0xDEAD, 0, buffer, 64, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(FormatMessageTest, BufferRules) {
  // "Access is denied." and its line break take 19 characters, so 20 units are needed with the
  // NUL. Five are too few, and the call fails without cutting the text short.
  WCHAR small[5];
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, small, 5,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Exactly the text and its NUL.
  WCHAR exact[20];
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, exact,
                           20, nullptr),
            19u);
  EXPECT_EQ(exact[19], u'\0');

  LPWSTR allocated = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast.
  // The size of 0 sets no minimum, so the text alone decides the allocation, which this test must
  // free.
  const DWORD length = FormatMessageW(
      kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated, length), u"Access is denied.\r\n");
  EXPECT_EQ(allocated[length], u'\0');
  EXPECT_EQ(LocalFree(allocated), nullptr);
}

TEST(FormatMessageTest, RefusedRequests) {
  WCHAR buffer[256];
  struct Case {
    DWORD flags;
    DWORD language;
    DWORD id;
    DWORD error;
  };
  // The first two rows lack FORMAT_MESSAGE_FROM_SYSTEM, the only source supported. Primary
  // language 0x07 is neither neutral nor English.
  const Case cases[] = {
      {FORMAT_MESSAGE_FROM_STRING, 0, 2, ERROR_INVALID_PARAMETER},
      {FORMAT_MESSAGE_IGNORE_INSERTS, 0, 2, ERROR_INVALID_PARAMETER},
      {kSystem, MAKELANGID(0x07, SUBLANG_DEFAULT), 2,
       ERROR_RESOURCE_LANG_NOT_FOUND},
      // A text with inserts needs FORMAT_MESSAGE_IGNORE_INSERTS here.
      {FORMAT_MESSAGE_FROM_SYSTEM, 0, ERROR_MR_MID_NOT_FOUND,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(c.flags, nullptr, c.id, c.language, buffer, 256,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), c.error) << c.flags;
  }
  // Leaving out FORMAT_MESSAGE_IGNORE_INSERTS is fine for a text that has no inserts, so the
  // refusal in the last row depends on the text and not on the flag alone.
  EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer,
                           256, nullptr),
            0u);
}

TEST(LocalMemoryTest, ZeroInitAndFree) {
  // LPTR combines fixed memory with zero filling, so all 64 bytes must read as 0.
  auto* memory = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(memory, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(memory[i], 0) << i;
  // LocalFree returns null on success, and freeing null counts as success too.
  EXPECT_EQ(LocalFree(memory), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  // Only fixed memory is offered, where the result is itself the pointer, so a movable request is
  // refused.
  EXPECT_EQ(LocalAlloc(0x0002 /* LMEM_MOVEABLE */, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
