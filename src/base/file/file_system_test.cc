// Tests of the file functions against real files in a temporary folder, with
// injected Win32 failures for what a root process cannot provoke.
#include "base/file/file_system.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/match.h"
#include "absl/time/time.h"
#include "absl/types/optional.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "base/platform_status/status_code_payload.h"
#include "base/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/windows.h"

namespace tarno::util {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A folder on a disk file system (tmpfs has no extent map).
std::string TempRoot() {
  // TMPDIR may be unset, which gives null, or empty; both are skipped below. If no candidate
  // qualifies, the current directory serves, whatever its file system.
  const char* const candidates[] = {std::getenv("TMPDIR"), "/tmp", "/var/tmp"};
  for (const char* candidate : candidates) {
    if (candidate == nullptr || *candidate == '\0') continue;
    struct statfs fs;
    if (statfs(candidate, &fs) == 0 && fs.f_type != TMPFS_MAGIC) {
      return candidate;
    }
  }
  return std::filesystem::current_path().string();
}

// Whether the folder's file system reports extents (FS_IOC_FIEMAP).
bool HasExtentMap(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  // A path that cannot be opened counts as having no extent map.
  if (fd < 0) return false;
  struct fiemap map = {};
  map.fm_length = FIEMAP_MAX_OFFSET;
  // With the extent count left at 0 the ioctl only counts extents and copies none, so no array has
  // to follow the struct and success alone shows support.
  const bool supported = ioctl(fd, FS_IOC_FIEMAP, &map) == 0;
  close(fd);
  return supported;
}

// Returns nullopt when the status has no such payload, so a test can expect its absence as well as
// a certain text.
std::optional<std::string> StatusCodePayload(const absl::Status& status) {
  absl::optional<absl::Cord> payload =
      status.GetPayload(kStatusCodePayloadTypeUrl);
  if (!payload.has_value()) return std::nullopt;
  return std::string(*payload);
}

// Gives each test its own folder and a sink that captures what is logged. The sink registration
// and the injected failures outlive a single call, so TearDown undoes both before the next test
// starts.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TempRoot() + "/kest_file_system_test.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the name is
    // copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    absl::AddLogSink(&log_sink_);
  }

  void TearDown() override {
    // The sink is a member of the fixture and is registered by address, so it has to be removed
    // before the fixture is destroyed.
    absl::RemoveLogSink(&log_sink_);
    // An injected failure that no call used up would otherwise strike in a later test.
    kest::win32::testing::ClearInjectedFailures();
    std::error_code ignored;
    // Removing the content needs write and search permission on the folder, so the owner's rights
    // are restored first. Both calls report through the error code, so a problem during cleanup
    // does not throw.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const {
    return dir_ + "/" + name;
  }

  std::string MakeFile(const std::string& name, const std::string& content) {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Returns nullopt for a file that cannot be opened, which keeps it apart from an empty file,
  // whose content is "".
  static std::optional<std::string> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Moves the starting mark instead of emptying the sink; ErrorLines then skips the entries
  // already captured.
  void ForgetLoggedLines() { forgotten_ = log_sink_.entries().size(); }

  // Texts of the ERROR entries logged since the test began or the last
  // ForgetLoggedLines.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    const std::vector<absl::LogEntry> entries = log_sink_.entries();
    for (size_t i = forgotten_; i < entries.size(); ++i) {
      const absl::LogEntry& entry = entries[i];
      // Entries of other severities are passed over, so they cannot upset a test that expects no
      // error lines.
      if (entry.log_severity() == absl::LogSeverity::kError) {
        lines.emplace_back(entry.text_message());
      }
    }
    return lines;
  }

  std::string dir_;
  kest::testing::CapturingSink log_sink_;
  size_t forgotten_ = 0;
};

TEST_F(FileSystemTest, StatFileDescribesAnEmptyFile) {
  const std::string path = MakeFile("empty", "");
  struct stat st;
  // The system's own answer is the reference for the inode, device and times compared below.
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  absl::StatusOr<FileStat> stat_result = StatFile(path, /*follow_links=*/true);
  ASSERT_TRUE(stat_result.ok()) << stat_result.status();
  const FileStat& file = *stat_result;
  EXPECT_EQ(file.path, path);
  EXPECT_EQ(file.type, kRegularFile);
  EXPECT_EQ(file.size, 0);
  EXPECT_TRUE(file.valid);
  EXPECT_TRUE(file.writable);
  EXPECT_FALSE(file.hidden);
  EXPECT_FALSE(file.recall_on_data_access);
  EXPECT_EQ(file.file_index, static_cast<std::uint64_t>(st.st_ino));
  // The serial number field has 32 bits, so the device number is narrowed to match before the
  // comparison.
  EXPECT_EQ(file.volume_serial_number, static_cast<std::uint32_t>(st.st_dev));
  // File times keep 100-nanosecond steps.
  EXPECT_LE(absl::AbsDuration(file.last_write_time -
                              absl::TimeFromTimespec(st.st_mtim)),
            absl::Nanoseconds(100));
  EXPECT_LE(absl::AbsDuration(file.last_access_time -
                              absl::TimeFromTimespec(st.st_atim)),
            absl::Nanoseconds(100));
  // An empty file has no extents, but -1 can be reported only where the file system answers the
  // query; elsewhere the query itself fails and gives -2.
  if (HasExtentMap(path)) {
    EXPECT_EQ(file.first_cluster, -1);
  } else {
    EXPECT_EQ(file.first_cluster, -2);
  }
  EXPECT_THAT(ErrorLines(), IsEmpty());
}

TEST_F(FileSystemTest, StatFileTypesAndAttributes) {
  const std::string data = MakeFile("data", "abc");
  // The leading dot in the name is what should make this file hidden.
  const std::string hidden = MakeFile(".hidden", "");
  const std::string read_only = MakeFile("read_only", "");
  // The writable field comes from the read-only attribute and not from a trial write, so false is
  // expected even for a root process, which could write the file all the same.
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string folder = PathOf("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string link = PathOf("link");
  ASSERT_EQ(symlink(data.c_str(), link.c_str()), 0);

  struct Case {
    std::string path;
    bool follow_links;
    FileType type;
    std::int64_t size;
    bool hidden;
    bool writable;
  };
  // A size of -1 means that the size is not compared, since that of a folder or link depends on
  // the file system. The last two rows use one link: followed, it is the 3-byte file; not
  // followed, it is the reparse point itself.
  const Case cases[] = {
      {data, true, kRegularFile, 3, false, true},
      {hidden, true, kRegularFile, 0, true, true},
      {read_only, true, kRegularFile, 0, false, false},
      {folder, true, kDirectory, -1, false, true},
      {link, true, kRegularFile, 3, false, true},
      {link, false, kReparsePoint, -1, false, true},
  };
  for (const Case& c : cases) {
    absl::StatusOr<FileStat> file = StatFile(c.path, c.follow_links);
    ASSERT_TRUE(file.ok()) << c.path << ": " << file.status();
    EXPECT_EQ(file->type, c.type) << c.path;
    if (c.size >= 0) {
      EXPECT_EQ(file->size, c.size) << c.path;
    }
    EXPECT_EQ(file->hidden, c.hidden) << c.path;
    EXPECT_EQ(file->writable, c.writable) << c.path;
  }
  if (HasExtentMap(data)) {
    absl::StatusOr<FileStat> file = StatFile(data, true);
    ASSERT_TRUE(file.ok());
    // Where the three bytes land is up to the file system, so only the sign is checked: both
    // special values are negative.
    EXPECT_GE(file->first_cluster, 0);
  }
}

TEST_F(FileSystemTest, StatFileLogsFailuresOtherThanNotFound) {
  absl::StatusOr<FileStat> missing = StatFile(PathOf("missing"), true);
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(ErrorLines(), IsEmpty());

  // The failure is injected because permission bits do not stop a root process. MakeFile in the
  // next statement writes through ofstream, not CreateFileW, so it does not use the failure up.
  kest::win32::testing::FailNextCall("CreateFileW", ERROR_ACCESS_DENIED);
  absl::StatusOr<FileStat> denied = StatFile(MakeFile("f", ""), true);
  EXPECT_EQ(denied.status().code(), absl::StatusCode::kPermissionDenied);
  // Only the start is compared, because StatusToString puts a source location trace after the
  // message.
  EXPECT_THAT(ErrorLines(),
              ElementsAre(StartsWith(
                  "OpenHandleForPath failed during StatFile: "
                  "PERMISSION_DENIED: CreateFileW failed during "
                  "OpenHandleForPath")));
}

TEST_F(FileSystemTest, FileExistsLogsOnlyUnexpectedFailuresOnce) {
  const std::string file = MakeFile("file", "x");
  const std::string folder = PathOf("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* inject_function;  // null: no injected failure
    DWORD inject_error;
    bool exists;
    // One entry for each expected ERROR line, in order; empty when nothing may be logged.
    std::vector<std::string> log_prefixes;
  };
  // The row "below a file" treats a regular file as a folder, which has to count as not found and
  // stay out of the log. The two injected rows fail at different stages, the open and the query,
  // and each must produce one line, worded by FileExists and not by StatFile.
  const Case cases[] = {
      {"file", file, nullptr, 0, true, {}},
      {"folder", folder, nullptr, 0, true, {}},
      {"missing", PathOf("missing"), nullptr, 0, false, {}},
      {"below a file", file + "/child", nullptr, 0, false, {}},
      {"access denied", file, "CreateFileW", ERROR_ACCESS_DENIED, false,
       {"Failed to check file existence: PERMISSION_DENIED: CreateFileW "
        "failed during OpenHandleForPath"}},
      {"information fails", file, "GetFileInformationByHandle",
       ERROR_INVALID_PARAMETER, false,
       {"Failed to check file existence: INVALID_ARGUMENT: "
        "GetFileInformationByHandle failed during StatFile"}},
  };
  for (const Case& c : cases) {
    // Lines from earlier rows would otherwise be counted against this one.
    ForgetLoggedLines();
    if (c.inject_function != nullptr) {
      kest::win32::testing::FailNextCall(c.inject_function, c.inject_error);
    }
    EXPECT_EQ(FileExists(c.path, /*follow_links=*/true), c.exists) << c.name;
    const std::vector<std::string> lines = ErrorLines();
    // This must be an ASSERT: with more lines than prefixes, the loop below would index past the
    // end of log_prefixes.
    ASSERT_EQ(lines.size(), c.log_prefixes.size()) << c.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], StartsWith(c.log_prefixes[i])) << c.name;
    }
  }
}

TEST_F(FileSystemTest, OpenHandleForPathFailureListsItsLocationTwice) {
  absl::StatusOr<HANDLE> handle =
      OpenHandleForPath(PathOf("missing"), GENERIC_READ, FILE_SHARE_READ,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(handle.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(handle.status().message(),
            "CreateFileW failed during OpenHandleForPath");
  EXPECT_EQ(StatusCodePayload(handle.status()), "UNAVAILABLE_RESOURCE");
  // Win32Failure records its caller's location when it makes the status and again through the
  // builder, so the two entries must agree in file and line.
  const std::vector<absl::SourceLocation> locations =
      ::util::GetSourceLocations(handle.status());
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_THAT(locations[0].file_name(), EndsWith("file_system.cc"));
  // Turning one side into a std::string compares the text; two char pointers would be compared by
  // address.
  EXPECT_EQ(std::string(locations[0].file_name()), locations[1].file_name());
  EXPECT_EQ(locations[0].line(), locations[1].line());
  EXPECT_THAT(::util::StatusToString(handle.status()),
              HasSubstr("\n=== Source Location Trace: ===\n"));

  absl::StatusOr<HANDLE> opened =
      OpenHandleForPath(MakeFile("present", ""), GENERIC_READ, FILE_SHARE_READ,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(opened.ok()) << opened.status();
  // On success the handle belongs to the caller, so the test closes it.
  EXPECT_TRUE(CloseHandle(*opened));

  // The byte 0xFF never occurs in UTF-8, so the conversion fails and CreateFileW is not reached.
  absl::StatusOr<HANDLE> bad = OpenHandleForPath(
      PathOf("bad\xFF"), GENERIC_READ, 0, OPEN_EXISTING, 0);
  EXPECT_EQ(bad.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(bad.status().message(), "Cannot convert path to Windows path");
}

TEST_F(FileSystemTest, UnlinkFileResults) {
  const std::string folder = PathOf("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    DWORD injected_error;  // 0: none
    absl::StatusCode code;
    // The expected portable code in the payload; nullopt when the status must carry none.
    std::optional<std::string> portable;
  };
  using C = absl::StatusCode;
  // DeleteFileW refuses a directory with an access error, hence PERMISSION_DENIED for the folder.
  // The sharing violation is injected. The bad path fails before any Win32 call, so its status has
  // no payload.
  const Case cases[] = {
      {"present", MakeFile("present", "x"), 0, C::kOk, std::nullopt},
      {"missing", PathOf("missing"), 0, C::kNotFound, "UNAVAILABLE_RESOURCE"},
      {"folder", folder, 0, C::kPermissionDenied, "PERMISSION_DENIED"},
      {"in use", MakeFile("in_use", "x"), ERROR_SHARING_VIOLATION,
       C::kUnavailable, "FILE_SHARING_VIOLATION_ERROR"},
      {"bad path", PathOf("bad\xFF"), 0, C::kInvalidArgument, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.injected_error != 0) {
      kest::win32::testing::FailNextCall("DeleteFileW", c.injected_error);
    }
    const absl::Status status = UnlinkFile(c.path);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(StatusCodePayload(status), c.portable) << c.name;
    if (c.code == C::kOk) {
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    } else if (c.code == C::kInvalidArgument) {
      EXPECT_EQ(status.message(), "Cannot convert path to Windows path");
    } else {
      EXPECT_EQ(status.message(), "DeleteFileW failed during UnlinkFile")
          << c.name;
    }
  }
}

TEST_F(FileSystemTest, OpenUTF8PathRefusesBadModes) {
  struct Case {
    std::string mode;
    std::optional<std::string> logged;
  };
  // Only a bad character after a valid first letter is logged. A wrong first letter, an empty mode
  // and an overlong one are refused silently: "rb+b" holds nothing but valid characters and fails
  // on its length of 4.
  const Case cases[] = {
      {"x", std::nullopt},
      {"", std::nullopt},
      {"rb+b", std::nullopt},
      {"+", std::nullopt},
      {"rz", "Unrecognized mode character z in mode line rz"},
      {"wbt", "Unrecognized mode character t in mode line wbt"},
  };
  const std::string path = PathOf("never_created");
  for (const Case& c : cases) {
    ForgetLoggedLines();
    absl::StatusOr<FILE*> file = OpenUTF8Path(path, c.mode);
    EXPECT_EQ(file.status().code(), absl::StatusCode::kInvalidArgument)
        << c.mode;
    EXPECT_EQ(file.status().message(), "Invalid mode for OpenUTF8Path");
    if (c.logged.has_value()) {
      EXPECT_THAT(ErrorLines(), ElementsAre(*c.logged)) << c.mode;
    } else {
      EXPECT_THAT(ErrorLines(), IsEmpty()) << c.mode;
    }
  }
  // The mode "wbt" begins with the letter that creates files, so the missing file shows that modes
  // are refused before anything is opened.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileSystemTest, OpenUTF8PathWritesAsTheModeSays) {
  struct Case {
    std::string mode;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string written;
    std::string after;
  };
  // With "w" the 11 bytes of "old content" are gone and just "ab" remains, while "a" keeps "abc"
  // and adds to it. "r+" neither truncates nor appends, so "J" replaces the first byte of "hello"
  // and the other four stay.
  const Case cases[] = {
      {"w", std::nullopt, "new", "new"},
      {"w", "old content", "ab", "ab"},
      {"wb+", "old content", "ab", "ab"},
      {"a", std::nullopt, "x", "x"},
      {"a", "abc", "de", "abcde"},
      {"ab", "abc", "de", "abcde"},
      {"r+", "hello", "J", "Jello"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A new name for each row keeps the content left by one mode from reaching the next.
    const std::string path = PathOf("file" + std::to_string(index++));
    // MakeFile wants a name relative to dir_, so the folder and the slash after it, size() + 1
    // characters, are cut off again.
    if (c.before.has_value()) MakeFile(path.substr(dir_.size() + 1), *c.before);
    absl::StatusOr<FILE*> file = OpenUTF8Path(path, c.mode);
    ASSERT_TRUE(file.ok()) << c.mode << ": " << file.status();
    EXPECT_EQ(std::fwrite(c.written.data(), 1, c.written.size(), *file),
              c.written.size())
        << c.mode;
    // Written bytes may wait in the stream's buffer until fclose, so the content is compared only
    // after it.
    EXPECT_EQ(std::fclose(*file), 0);
    EXPECT_EQ(Contents(path), c.after) << c.mode;
  }
}

TEST_F(FileSystemTest, OpenUTF8PathReadsAndWritesWithPlus) {
  const std::string path = MakeFile("rw", "hello");
  absl::StatusOr<FILE*> file = OpenUTF8Path(path, "rb+");
  ASSERT_TRUE(file.ok()) << file.status();
  char buf[5];
  ASSERT_EQ(std::fread(buf, 1, sizeof(buf), *file), sizeof(buf));
  EXPECT_EQ(std::string(buf, sizeof(buf)), "hello");
  // The C standard requires a repositioning call between reading and writing on one stream; this
  // one also makes the write land on the first byte.
  ASSERT_EQ(std::fseek(*file, 0, SEEK_SET), 0);
  ASSERT_EQ(std::fputc('J', *file), 'J');
  ASSERT_EQ(std::fclose(*file), 0);
  EXPECT_EQ(Contents(path), "Jello");

  // a+ reads too but writes only at the end.
  absl::StatusOr<FILE*> append = OpenUTF8Path(path, "a+");
  ASSERT_TRUE(append.ok()) << append.status();
  // Going to the start must make no difference to the write that follows: "!" still has to land
  // after "Jello".
  ASSERT_EQ(std::fseek(*append, 0, SEEK_SET), 0);
  ASSERT_EQ(std::fputs("!", *append), 1);
  // This seek flushes the pending write and permits the switch to reading.
  ASSERT_EQ(std::fseek(*append, 0, SEEK_SET), 0);
  // Six bytes for "Jello!" and a seventh that stays zero, so that the array can be compared as a C
  // string.
  char all[7] = {};
  EXPECT_EQ(std::fread(all, 1, 6, *append), 6u);
  EXPECT_STREQ(all, "Jello!");
  ASSERT_EQ(std::fclose(*append), 0);
}

TEST_F(FileSystemTest, OpenUTF8PathFailuresCarryTheirCallSites) {
  absl::StatusOr<FILE*> missing = OpenUTF8Path(PathOf("missing"), "r");
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.status().message(),
            "CreateFileW failed during OpenHandleForPath");
  // Twice where the handle failed to open, once where OpenUTF8Path returned.
  EXPECT_EQ(::util::GetSourceLocations(missing.status()).size(), 3u);

  absl::StatusOr<FILE*> bad = OpenUTF8Path(PathOf("bad\xFF"), "w");
  EXPECT_EQ(bad.status().code(), absl::StatusCode::kInvalidArgument);
  // The message is still the one from BadPath, although the status went through another builder in
  // OpenUTF8Path.
  EXPECT_EQ(bad.status().message(), "Cannot convert path to Windows path");
}

// Open descriptors of this process; every handle holds one.
size_t OpenDescriptorCount() {
  // The iterator holds a descriptor of its own while it runs and so counts itself. That extra one
  // is in every result, so compare two counts and do not rely on a single one.
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(FileSystemTest, OpenUTF8PathRuntimeFailuresReleaseTheFile) {
  const std::string path = MakeFile("file", "x");
  struct Case {
    const char* function;
    // An errno value, because the two runtime functions report through errno; it is cast to DWORD
    // only to fit FailNextCall.
    int error;
    absl::StatusCode code;
    std::string message;
    std::string portable;
  };
  // The rows differ in who owns the file at the failure. When _open_osfhandle fails, the raw
  // handle has to be closed; when _fdopen fails, the descriptor has to be.
  const Case cases[] = {
      {"_open_osfhandle", EMFILE, absl::StatusCode::kResourceExhausted,
       "Cannot convert OS file handle to C runtime handle: " +
           std::string(std::strerror(EMFILE)),
       "TOO_MANY_OPEN_FILES"},
      {"_fdopen", EINVAL, absl::StatusCode::kInvalidArgument,
       "Cannot open file: " + std::string(std::strerror(EINVAL)),
       "INVALID_ARGUMENT"},
  };
  for (const Case& c : cases) {
    // Taken before the call, so that a handle or descriptor left open by the failure would show as
    // a higher count afterwards.
    const size_t descriptors = OpenDescriptorCount();
    kest::win32::testing::FailNextCall(c.function,
                                       static_cast<DWORD>(c.error));
    absl::StatusOr<FILE*> file = OpenUTF8Path(path, "r");
    EXPECT_EQ(file.status().code(), c.code) << c.function;
    EXPECT_EQ(file.status().message(), c.message) << c.function;
    EXPECT_EQ(StatusCodePayload(file.status()), c.portable) << c.function;
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << c.function;
  }
}

TEST(FileTimeToTimeTest, TicksSince1601) {
  // The 11,644,473,600 seconds from 1601 to 1970, times 10,000,000 ticks per second.
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
  struct Case {
    std::uint64_t ticks;
    absl::Time time;
  };
  // The row one tick after the epoch shows that a single step of 100 nanoseconds is kept. The last
  // row is the largest value with a zero high half: 4,294,967,295 ticks are 429 seconds, or 7
  // minutes 9 seconds, and 4,967,295 ticks, or 496,729,500 nanoseconds.
  const Case cases[] = {
      {0, absl::FromCivil(absl::CivilSecond(1601, 1, 1, 0, 0, 0),
                          absl::UTCTimeZone())},
      {kUnixEpochTicks, absl::UnixEpoch()},
      {kUnixEpochTicks + 1, absl::UnixEpoch() + absl::Nanoseconds(100)},
      {kUnixEpochTicks + 12'345'678,
       absl::UnixEpoch() + absl::Nanoseconds(1'234'567'800)},
      {0xFFFFFFFFull, absl::FromCivil(absl::CivilSecond(1601, 1, 1, 0, 7, 9),
                                      absl::UTCTimeZone()) +
                          absl::Nanoseconds(496'729'500)},
  };
  for (const Case& c : cases) {
    FILETIME file_time;
    // The cast keeps the low 32 bits; the shift below supplies the rest, so the two halves are
    // joined again in FileTimeToTime.
    file_time.dwLowDateTime = static_cast<DWORD>(c.ticks);
    file_time.dwHighDateTime = static_cast<DWORD>(c.ticks >> 32);
    EXPECT_EQ(FileTimeToTime(file_time), c.time) << c.ticks;
  }
}

}  // namespace
}  // namespace tarno::util
