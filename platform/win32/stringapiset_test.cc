// UTF-8 <-> UTF-16 conversion: valid and invalid input in both modes, and
// the sizing rules of the code-page calls.
#include "platform/win32/stringapiset.h"

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace {

struct Converted {
  int result;
  DWORD error;
  std::u16string text;
};

// Passes the exact byte count instead of -1, so an embedded NUL is converted like other input and
// no terminator shows up in the result. The input must not be empty, which the call refuses, and
// must fit 64 units.
Converted ToWide(const std::string& utf8, DWORD flags) {
  WCHAR buffer[64];
  SetLastError(0);
  const int result = MultiByteToWideChar(CP_UTF8, flags, utf8.data(),
                                         static_cast<int>(utf8.size()), buffer,
                                         64);
  // The members are initialized from left to right, so the error is read before the string is
  // built. After a failure the length is 0 and the unset buffer is not read.
  return Converted{result, GetLastError(),
                   std::u16string(buffer, result > 0 ? result : 0)};
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string lenient;  // strict succeeds exactly when no U+FFFD is here
};

TEST(MultiByteToWideCharTest, ValidAndInvalidUtf8) {
  // The number of U+FFFD shows where a sequence stops being possible. E2 82 is a proper start of a
  // three-byte form, so the truncated pair gives one. In E0 80 AF the 80 cannot follow E0, so each
  // of the three bytes is replaced by itself; ED A0 and F4 90 break off after the lead in the same
  // way.
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"largest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"overlong two", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead F5", "\xF5\x80", u"\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"stray continuation", "\x80x", u"\uFFFDx"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted lenient = ToWide(c.utf8, 0);
    EXPECT_EQ(lenient.text, c.lenient);
    // Derived from the expected text, so a case whose valid input encodes U+FFFD itself would be
    // misjudged and must not be added to this table.
    const bool valid = c.lenient.find(u'\uFFFD') == std::u16string::npos;
    const Converted strict = ToWide(c.utf8, MB_ERR_INVALID_CHARS);
    if (valid) {
      EXPECT_EQ(strict.text, c.lenient);
      // The helpers from utf_conversion.h are held to the strict results: a valid case must
      // survive the round trip, and an invalid one must give nullopt instead of replaced text.
      EXPECT_EQ(kest::win32::Utf8ToWide(c.utf8), c.lenient);
      EXPECT_EQ(kest::win32::WideToUtf8(c.lenient), c.utf8);
    } else {
      EXPECT_EQ(strict.result, 0);
      EXPECT_EQ(strict.error, ERROR_NO_UNICODE_TRANSLATION);
      EXPECT_EQ(kest::win32::Utf8ToWide(c.utf8), std::nullopt);
    }
  }
}

TEST(WideCharToMultiByteTest, UnpairedSurrogates) {
  struct Case {
    std::u16string wide;
    std::string lenient;
  };
  const Case cases[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"},
      {std::u16string(1, u'\xDE00'), "\xEF\xBF\xBD"},
      {std::u16string{u'\xDE00', u'\xD83D'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    const int lenient =
        WideCharToMultiByte(CP_UTF8, 0, c.wide.data(),
                            static_cast<int>(c.wide.size()), buffer, 32,
                            nullptr, nullptr);
    EXPECT_EQ(std::string(buffer, lenient > 0 ? lenient : 0), c.lenient);
    const bool valid = c.lenient.find("\xEF\xBF\xBD") == std::string::npos;
    SetLastError(0);
    // Reusing the buffer is fine, as the lenient text has already been compared; this pass looks
    // only at the count and the error.
    const int strict = WideCharToMultiByte(
        CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.data(),
        static_cast<int>(c.wide.size()), buffer, 32, nullptr, nullptr);
    EXPECT_EQ(strict > 0, valid);
    if (!valid) {
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
      EXPECT_EQ(kest::win32::WideToUtf8(c.wide), std::nullopt);
    }
  }
}

TEST(CodePageConversionTest, SizingRules) {
  // Size 0 asks for the count; -1 counts the NUL and writes it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", 3, nullptr, 0), 2);
  // Four bytes go in (68 C3 A9 00) and three units come out, because C3 A9 is one character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  // Filled with ones so that the zero expected in the last unit can only come from the call.
  WCHAR wide[3] = {1, 1, 1};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 3), 3);
  // The explicit length 3 keeps the NUL in the comparison; without it the expected string would
  // end after two units.
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"h\u00E9\0", 3));
  // One byte for h, two for U+00E9 and one for the NUL.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, nullptr, 0,
                                nullptr, nullptr),
            4);
  // Exactly the size needed, which checks that a full buffer is accepted.
  char narrow[4];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 4,
                                nullptr, nullptr),
            4);
  // Comparing as a C string relies on the NUL that -1 made part of the input.
  EXPECT_STREQ(narrow, "h\xC3\xA9");
}

TEST(CodePageConversionTest, Failures) {
  // Both buffers are one short of what the two insufficient cases need: three units for abc and
  // three bytes for U+20AC.
  WCHAR wide[2];
  char narrow[2];
  BOOL used_default = 0;
  struct Case {
    const char* name;
    // The calls are stored and run later in the loop, so they capture the buffers above by
    // reference. Each breaks a single rule, which ties the expected code to that check.
    std::function<int()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"insufficient wide",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2); },
       ERROR_INSUFFICIENT_BUFFER},
      {"insufficient narrow",
       [&] {
         return WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2,
                                    nullptr, nullptr);
       },
       ERROR_INSUFFICIENT_BUFFER},
      {"empty input",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, "", 0, wide, 2); },
       ERROR_INVALID_PARAMETER},
      {"null input",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 2); },
       ERROR_INVALID_PARAMETER},
      {"negative output",
       [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, wide, -2); },
       ERROR_INVALID_PARAMETER},
      {"other code page",
       [&] { return MultiByteToWideChar(1252, 0, "a", 1, wide, 2); },
       ERROR_INVALID_PARAMETER},
      {"bad flags",
       [&] { return MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wide, 2); },
       ERROR_INVALID_FLAGS},
      {"default char for UTF-8",
       [&] {
         // The letter a needs no replacement, so the failure comes from passing a default
         // character at all.
         return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, "?",
                                    nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"used default for UTF-8",
       [&] {
         return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, nullptr,
                                    &used_default);
       },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a code left by the one before cannot satisfy the check. The error
    // has to be compared too, because all these failures return 0.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

}  // namespace
