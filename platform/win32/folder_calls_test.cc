// GetTempPathW, SHCreateDirectoryExW and _wfreopen on real folders.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/shlobj.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/wide_stdio.h"
#include "platform/win32/winerror.h"

namespace {

// These tests check calls that deal with folders, streams and modules, using the real environment,
// folders under /tmp and the loaded library. Paths are built as UTF-8, widened here for the call,
// and the outcome is then checked through std::filesystem or a plain stream. The conversion result
// is dereferenced unchecked, so the text must be valid UTF-8. Tests that change TMPDIR or create a
// folder put things back at their end.
std::u16string Wide(const std::string& text) {
  return *kest::win32::Utf8ToWide(text);
}

TEST(TempPathTest, EndsInABackslashAndReportsTheSizeItNeeds) {
  const char* saved = getenv("TMPDIR");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  std::string saved_value = saved != nullptr ? saved : "";
  setenv("TMPDIR", "/var/tmp", 1);
  WCHAR buffer[261];
  // "/var/tmp" has 8 characters and the added backslash makes 9; the NUL is not counted on
  // success. When the buffer is too small, the result is the size needed with the NUL, here 10.
  EXPECT_EQ(GetTempPathW(261, buffer), 9u);
  EXPECT_EQ(std::u16string(buffer), u"/var/tmp\\");
  EXPECT_EQ(GetTempPathW(9, buffer), 10u);  // no room for the NUL
  // An empty TMPDIR counts as unset and falls back to /tmp.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(GetTempPathW(261, buffer), 5u);
  EXPECT_EQ(std::u16string(buffer), u"/tmp\\");
  if (saved != nullptr) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(ShellDirectoryTest, CreatesEveryLevelAndNamesWhatIsInTheWay) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/kest-shdir-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  std::string root = name;
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Wide(root + "\\a\\b\\c").c_str(), nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/a/b/c"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Wide(root + "/a/b/c/").c_str(), nullptr),
            ERROR_ALREADY_EXISTS);
  std::ofstream(root + "/file") << "x";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Wide(root + "/file").c_str(), nullptr),
            ERROR_FILE_EXISTS);
  // A plain file in the middle of the path gives the same error as one at its end.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Wide(root + "/file/below").c_str(), nullptr),
            ERROR_FILE_EXISTS);
  for (const char16_t* bad : {u"", u"relative\\dir", u"\\rooted"}) {
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, bad, nullptr), ERROR_BAD_PATHNAME);
  }
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  std::filesystem::remove_all(root);
}

TEST(WideStdioTest, ReopensAStreamOnAMappedPath) {
  char name[] = "/tmp/kest-wfreopen-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  std::string root = name;
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(_wfreopen(Wide(root + "\\out.txt").c_str(), u"a", stream), stream);
  // The text is buffered until fclose, so the file can be read back only after that.
  fputs("line\n", stream);
  fclose(stream);
  std::ifstream in(root + "/out.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\n");
  EXPECT_EQ(_wfreopen(u"", u"a", stdin), nullptr);
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

TEST(ModulePathTest, NamesTheObjectHoldingAnAddress) {
  HMODULE module = nullptr;
  // With the FROM_ADDRESS flag the name parameter is read as an address, hence the cast of a
  // function pointer to a string pointer.
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&GetTempPathW), &module));
  WCHAR path[261];
  DWORD length = GetModuleFileNameW(module, path, 261);
  ASSERT_GT(length, 0u);
  EXPECT_TRUE(std::u16string(path).ends_with(u"/libkest_win32.so"));
  // Cut to the buffer, always NUL-terminated.
  WCHAR small[4];
  // Four units hold 3 characters and the NUL, and the result counts just the 3.
  EXPECT_EQ(GetModuleFileNameW(module, small, 4), 3u);
  EXPECT_EQ(small[3], u'\0');
  // No module contains address 8. The call must also clear the module left from the first lookup.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCWSTR>(8), &module));
  EXPECT_EQ(module, nullptr);
}

}  // namespace
