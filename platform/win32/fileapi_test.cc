// The file calls against real files in a temporary folder: dispositions and
// their last errors, directories, links, file information, deletion, path
// mapping and synchronous I/O.
#include "platform/win32/fileapi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"

namespace {

// These tests run the Win32 file calls against real files and check both the result and the last
// error. The usual path is to set up files with WriteText or plain POSIX calls, act on them
// through a handle from Open or InfoOf, and then check the disk with ReadText, std::filesystem or
// stat. That way the calls are measured against an independent view of the same files. The tests
// read the last error straight after the call under test, before a later call can replace it. This
// constant lets Open share a file in all three ways, so sharing does not limit what the tests do.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Widens byte by byte, which is right only for ASCII: a UTF-8 sequence would become several
// unrelated UTF-16 units. Names passed to Open must therefore stay ASCII, and so must the
// temporary folder's own path.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t FileTimeTicks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

// Converts a Unix time to FILETIME ticks of 100 ns counted from 1601; 11644473600 is the number of
// seconds from 1601 to 1970. For example, 1 s and 250 ns gives 116444736010000002, the last 50 ns
// being cut off.
std::uint64_t TicksOf(const struct timespec& time) {
  return (static_cast<std::uint64_t>(time.tv_sec) + 11644473600u) * 10000000u +
         static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

class FileApiTest : public kest::win32::testing::TempFolderTest {
 protected:
  // The stream is a temporary, so it is flushed and closed before the function returns, and a
  // following Win32 call sees the whole text. An existing file is replaced.
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(folder_.Child(name), std::ios::binary) << text;
  }

  // A missing file reads as an empty string, just like an empty file, so a test that must tell
  // them apart has to check existence separately.
  std::string ReadText(const std::string& name) {
    std::ifstream in(folder_.Child(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The caller owns the returned handle and must close it. On INVALID_HANDLE_VALUE the reason is
  // still in GetLastError.
  HANDLE Open(const std::string& path, DWORD access, DWORD disposition,
              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr,
                       disposition, flags, nullptr);
  }

  // Opens with access 0, since reading file information needs neither read nor write access. A
  // failed open is recorded as a test failure and returns the zeroed structure, so callers compare
  // against zeros and not against garbage.
  BY_HANDLE_FILE_INFORMATION InfoOf(const std::string& path, DWORD flags) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE file = Open(path, 0, OPEN_EXISTING, flags);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path << " " << GetLastError();
    if (file == INVALID_HANDLE_VALUE) return info;
    EXPECT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_TRUE(CloseHandle(file));
    return info;
  }
};

TEST_F(FileApiTest, DispositionsAndTheirLastErrors) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* content_after;  // null: no file afterwards
  };
  // Each disposition appears once without and once with the file. CREATE_ALWAYS and OPEN_ALWAYS
  // report ERROR_ALREADY_EXISTS even though they succeed, so a last error other than ERROR_SUCCESS
  // does not by itself mean failure. The content column separates them: "old" is emptied by the
  // first and kept by the second.
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name for each row, file0 to file9, keeps one row's leftovers from deciding whether
    // the next row's file exists.
    const std::string name = "file" + std::to_string(n++);
    SCOPED_TRACE(name);
    if (c.exists) WriteText(name, "old");
    // A value that no row expects shows that a successful open really sets the last error to
    // ERROR_SUCCESS and does not just leave it alone.
    SetLastError(0xDEAD);
    const HANDLE file =
        Open(folder_.Child(name), GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    EXPECT_EQ(std::filesystem::exists(folder_.Child(name)),
              c.content_after != nullptr);
    if (c.content_after != nullptr) {
      EXPECT_EQ(ReadText(name), c.content_after);
    }
  }
}

TEST_F(FileApiTest, RefusesBadArguments) {
  WriteText("f", "x");
  const std::u16string path = folder_.WideChild("f");
  int descriptor = 0;  // any non-null descriptor
  SECURITY_ATTRIBUTES with_descriptor{sizeof(SECURITY_ATTRIBUTES), &descriptor,
                                      0};
  struct Case {
    DWORD access;
    DWORD share;
    LPSECURITY_ATTRIBUTES security;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  };
  // Apart from its bad argument, each row would be an ordinary open of an existing file. 0x8 lies
  // outside the three share bits, 0 and 6 sit just outside the valid dispositions 1 to 5, and
  // TRUNCATE_EXISTING is refused because it needs write access.
  const Case cases[] = {
      {GENERIC_READ, 0x8, nullptr, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {GENERIC_READ, 0, nullptr, 0, 0, ERROR_INVALID_PARAMETER},
      {GENERIC_READ, 0, nullptr, 6, 0, ERROR_INVALID_PARAMETER},
      {GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {GENERIC_READ, 0, &with_descriptor, OPEN_EXISTING, 0,
       ERROR_NOT_SUPPORTED},
      {GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
       ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(path.c_str(), c.access, c.share, c.security,
                          c.disposition, c.flags, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.flags;
  }
  // The text must survive the refused TRUNCATE_EXISTING row, which shows that arguments are
  // checked before the file is touched.
  EXPECT_EQ(ReadText("f"), "x");
}

TEST_F(FileApiTest, MissingFolderIsPathNotFound) {
  // The folder "no" is missing, not just the last name, so even the creating dispositions fail.
  // The error differs from the ERROR_FILE_NOT_FOUND given when only the file is absent.
  const std::string path = folder_.Child("no/such");
  for (const DWORD disposition : {CREATE_NEW, OPEN_EXISTING, OPEN_ALWAYS}) {
    EXPECT_EQ(Open(path, GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << disposition;
  }
}

TEST_F(FileApiTest, DirectoryNeedsBackupSemantics) {
  const std::string dir = folder_.Child("dir");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_EQ(Open(dir, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The flag allows opening an existing directory, but not replacing one through CREATE_ALWAYS.
  EXPECT_EQ(Open(dir, GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  const BY_HANDLE_FILE_INFORMATION info =
      InfoOf(dir, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(info.nFileSizeLow, 0u);
}

TEST_F(FileApiTest, ReparsePointOpenDescribesTheLinkItself) {
  WriteText("target", "12345");
  const std::string link = folder_.Child("link");
  ASSERT_EQ(::symlink(folder_.Child("target").c_str(), link.c_str()), 0);
  // lstat describes the link and stat its target, giving the two inode numbers that tell the two
  // opens below apart.
  struct stat link_stat, target_stat;
  ASSERT_EQ(::lstat(link.c_str(), &link_stat), 0);
  ASSERT_EQ(::stat(link.c_str(), &target_stat), 0);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL;

  const BY_HANDLE_FILE_INFORMATION as_link =
      InfoOf(link, flags | FILE_FLAG_OPEN_REPARSE_POINT);
  EXPECT_EQ(as_link.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
  // The index is split into 32-bit halves, so only the low half of the inode number is compared
  // here.
  EXPECT_EQ(as_link.nFileIndexLow, static_cast<DWORD>(link_stat.st_ino));
  EXPECT_EQ(as_link.nFileSizeLow, 0u);

  // Without FILE_FLAG_OPEN_REPARSE_POINT the same path leads to the target, whose text "12345"
  // accounts for the size of 5.
  const BY_HANDLE_FILE_INFORMATION followed = InfoOf(link, flags);
  EXPECT_EQ(followed.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(followed.nFileIndexLow, static_cast<DWORD>(target_stat.st_ino));
  EXPECT_EQ(followed.nFileSizeLow, 5u);

  // A link to a directory is a directory link.
  const std::string dir_link = folder_.Child("dir_link");
  ASSERT_EQ(::symlink(folder_.path().c_str(), dir_link.c_str()), 0);
  EXPECT_EQ(InfoOf(dir_link, flags | FILE_FLAG_OPEN_REPARSE_POINT)
                .dwFileAttributes,
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FileApiTest, FileInformationMatchesStat) {
  WriteText("data", "hello");
  const std::string path = folder_.Child("data");
  // The second hard link raises the link count to 2, so the check below cannot pass on a constant
  // 1.
  ASSERT_EQ(::link(path.c_str(), folder_.Child("second").c_str()), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);

  const BY_HANDLE_FILE_INFORMATION info = InfoOf(path, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.nNumberOfLinks, 2u);
  // Joining both halves must give back the full inode number, while the volume serial number keeps
  // just the low 32 bits of the device number.
  EXPECT_EQ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                info.nFileIndexLow,
            static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(info.dwVolumeSerialNumber, static_cast<DWORD>(st.st_dev));
  EXPECT_EQ(FileTimeTicks(info.ftLastWriteTime), TicksOf(st.st_mtim));
  EXPECT_EQ(FileTimeTicks(info.ftLastAccessTime), TicksOf(st.st_atim));
  // On Linux, struct stat has no creation time to compare with, so the test only requires that it
  // is not later than the last write.
  EXPECT_LE(FileTimeTicks(info.ftCreationTime),
            FileTimeTicks(info.ftLastWriteTime));
  // Sanity of the epoch: after 2020-01-01 (132223104000000000 ticks).
  EXPECT_GT(FileTimeTicks(info.ftLastWriteTime), 132223104000000000u);
}

TEST_F(FileApiTest, HiddenAndReadOnlyAttributes) {
  WriteText(".hidden", "");
  WriteText("locked", "");
  // Mode 0444 has no write bit, which is what shows up as FILE_ATTRIBUTE_READONLY. The hidden
  // attribute comes from the leading dot of a name.
  ASSERT_EQ(::chmod(folder_.Child("locked").c_str(), 0444), 0);
  EXPECT_EQ(InfoOf(folder_.Child(".hidden"), 0).dwFileAttributes,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(InfoOf(folder_.Child("locked"), 0).dwFileAttributes,
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // "." and ".." are not dot files.
  EXPECT_EQ(InfoOf(folder_.Child("."), FILE_FLAG_BACKUP_SEMANTICS)
                .dwFileAttributes,
            FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FileApiTest, CreatedWithReadOnlyAttribute) {
  // The read-only attribute applies to the new file and not to this handle, so asking for
  // GENERIC_WRITE in the same call must still succeed.
  const HANDLE file = Open(folder_.Child("ro"), GENERIC_WRITE, CREATE_NEW,
                           FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileApiTest, DeleteFile) {
  WriteText("gone", "x");
  WriteText("target", "x");
  WriteText("locked", "x");
  ASSERT_EQ(::chmod(folder_.Child("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(folder_.Child("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(folder_.Child("target").c_str(),
                      folder_.Child("link").c_str()),
            0);
  struct Case {
    const char* name;
    bool deleted;
    DWORD error;
  };
  // "locked" must be refused although POSIX unlink looks at the folder's permissions and not at
  // the file's mode. "missing" and "no/such" separate an absent file from an absent folder.
  const Case cases[] = {
      {"gone", true, ERROR_SUCCESS},
      {"link", true, ERROR_SUCCESS},
      {"missing", false, ERROR_FILE_NOT_FOUND},
      {"no/such", false, ERROR_PATH_NOT_FOUND},
      {"dir", false, ERROR_ACCESS_DENIED},
      {"locked", false, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(0xDEAD);
    EXPECT_EQ(DeleteFileW(folder_.WideChild(c.name).c_str()) != FALSE,
              c.deleted)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.Child("gone")));
  // is_symlink looks at the link itself, whereas exists would follow it. Together with the next
  // check this proves that the link was removed and its target kept.
  EXPECT_FALSE(std::filesystem::is_symlink(folder_.Child("link")));
  EXPECT_TRUE(std::filesystem::exists(folder_.Child("target")));
  EXPECT_TRUE(std::filesystem::exists(folder_.Child("dir")));
}

TEST_F(FileApiTest, PathMapping) {
  WriteText("f", "x");
  // A leading "\" would be root-relative; later separators may be either.
  const std::string backslashed = folder_.path() + "\\.\\f";
  struct Case {
    std::u16string path;
    DWORD error;  // 0: opens the test file
  };
  // The rows cover network paths, drive and root-relative paths, a device path, forbidden
  // characters and a lone surrogate, which has no valid UTF-8 form. The last three rows name the
  // same file directly, behind the "\\?\" prefix, and with backslashes and a "." component.
  const Case cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\UNC\\server\\share\\f", ERROR_BAD_NETPATH},
      {u"\\\\server\\share\\f", ERROR_BAD_NETPATH},
      {u"C:\\Windows\\f", ERROR_PATH_NOT_FOUND},
      {u"C:", ERROR_PATH_NOT_FOUND},
      {u"\\rooted", ERROR_PATH_NOT_FOUND},
      {u"\\\\.\\pipe\\x", ERROR_FILE_NOT_FOUND},
      {Wide(folder_.Child("a*b")), ERROR_INVALID_NAME},
      {Wide(folder_.Child("a:b")), ERROR_INVALID_NAME},
      {std::u16string(u"bad\xD800"), ERROR_INVALID_NAME},
      {Wide(folder_.Child("f")), 0},
      {u"\\\\?\\" + Wide(folder_.Child("f")), 0},
      {Wide(backslashed), 0},
  };
  for (const Case& c : cases) {
    SetLastError(0xDEAD);
    const HANDLE file = CreateFileW(c.path.c_str(), GENERIC_READ, kShareAll,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    // This also decides whether the open worked: the rows with 0 need the last error to be reset
    // from 0xDEAD. The path length in the message identifies the failing row.
    EXPECT_EQ(GetLastError(), c.error) << c.path.size();
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
  }
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApiTest, ReadWriteAndFilePointer) {
  const std::string path = folder_.Child("io");
  const HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count, nullptr));
  EXPECT_EQ(count, 10u);

  // The file holds 10 bytes, so 4 back from the end is offset 6, and the 16-byte read that follows
  // gets just the 4 bytes left.
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "6789");
  // Reading at the end succeeds with a count of 0, so callers must check the count and not wait
  // for a failure.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(count, 0u);  // the end of the file

  EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_CURRENT), 5u);
  // The distance is split as high 1 and low 1. The new position comes back the same way, its low
  // half as the result and its high half through the pointer.
  LONG high = 1;  // a 64-bit move to 4 GiB + 1
  EXPECT_EQ(SetFilePointer(file, 1, &high, FILE_BEGIN), 1u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // Moving past the end did not grow the file: the end is still 10, so 11 back from it would be -1
  // and is refused.
  EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END),
            INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // These handles do synchronous I/O only, so a non-null OVERLAPPED is refused as a bad parameter.
  OVERLAPPED overlapped{};
  EXPECT_FALSE(ReadFile(file, buffer, 1, &count, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileApiTest, AccessLimitsTransfers) {
  WriteText("f", "abc");
  const std::string path = folder_.Child("f");
  char buffer[4];
  DWORD count = 0;

  const HANDLE reader = Open(path, GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(reader));

  // Append-only access writes at the end wherever the pointer is.
  const HANDLE appender = Open(path, FILE_APPEND_DATA, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(appender, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The move to 0 succeeds, yet "de" must land after "abc" and not overwrite its start.
  EXPECT_EQ(SetFilePointer(appender, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(WriteFile(appender, "de", 2, &count, nullptr));
  EXPECT_TRUE(CloseHandle(appender));
  EXPECT_EQ(ReadText("f"), "abcde");
}

TEST_F(FileApiTest, StaleHandleIsInvalid) {
  const HANDLE file = Open(folder_.Child("f"), GENERIC_WRITE, CREATE_NEW);
  // Handle values are never given out again, so the closed value cannot name a newer object, and
  // each call below, a second close included, must fail with ERROR_INVALID_HANDLE.
  ASSERT_TRUE(CloseHandle(file));
  BY_HANDLE_FILE_INFORMATION info;
  DWORD count;
  EXPECT_FALSE(GetFileInformationByHandle(file, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(file, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
