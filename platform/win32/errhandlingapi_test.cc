// The last error is per thread; errno values map by name; injected failures
// fail exactly the calls they were set for.
#include "platform/win32/errhandlingapi.h"

#include <cerrno>
#include <thread>

#include "gtest/gtest.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::testing::ClearInjectedFailures;
using kest::win32::testing::FailNextCall;

// The tests run from the thread-local last error, through the errno mapping that writes it, to
// injected failures that set it in whichever thread makes the call. Injections sit in process-wide
// queues, so the fixture empties them after each test, and its helper creates files through
// CreateFileW, the call being made to fail.
TEST(LastErrorTest, EachThreadKeepsItsOwn) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Both start values differ from the expected ones, so the checks pass only if the thread really
  // stored its readings.
  DWORD seen_before = 1;
  DWORD seen_after = 0;
  std::thread([&] {
    seen_before = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
    seen_after = GetLastError();
  }).join();
  EXPECT_EQ(seen_before, ERROR_SUCCESS);
  EXPECT_EQ(seen_after, ERROR_FILE_NOT_FOUND);
  // The other thread stored ERROR_FILE_NOT_FOUND in its own slot, so this thread still reads its
  // earlier value.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// EHOSTDOWN has no case of its own in the mapping and so covers the fallback to ERROR_GEN_FAILURE.
TEST(ErrnoMappingTest, MapsBySymbolicName) {
  struct Case {
    int error_number;
    DWORD expected;
  };
  const Case cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EROFS, ERROR_WRITE_PROTECT},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {ENOSPC, ERROR_DISK_FULL},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EPIPE, ERROR_BROKEN_PIPE},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
      {EHOSTDOWN, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kest::win32::Win32ErrorFromErrno(c.error_number), c.expected)
        << "errno " << c.error_number;
  }
  kest::win32::SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

class FailureInjectionTest : public kest::win32::testing::TempFolderTest {
 protected:
  // An injection left unused would otherwise fail a CreateFileW or DeleteFileW call in a later
  // test of the same process.
  void TearDown() override { ClearInjectedFailures(); }

  HANDLE Create(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

// An injected failure does nothing but fail: no file appears.
TEST_F(FailureInjectionTest, FailsTheNextCallsInOrderWithoutActing) {
  const std::u16string path = folder_.WideChild("f");
  FailNextCall("CreateFileW", ERROR_ACCESS_DENIED);
  FailNextCall("CreateFileW", ERROR_SHARING_VIOLATION);
  FailNextCall("DeleteFileW", ERROR_WRITE_PROTECT);

  EXPECT_EQ(Create(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(folder_.Child("f")));
  DWORD other_thread_error = 0;
  // The queue is shared by all threads, so the second injection is taken here, but its error goes
  // into this thread's last error.
  std::thread([&] {
    EXPECT_EQ(Create(path), INVALID_HANDLE_VALUE);
    other_thread_error = GetLastError();
  }).join();
  EXPECT_EQ(other_thread_error, ERROR_SHARING_VIOLATION);

  // Both CreateFileW entries are used up, so this call really creates the file.
  const HANDLE file = Create(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  // The DeleteFileW entry has waited through three CreateFileW calls, because each name has its
  // own queue.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_TRUE(std::filesystem::exists(folder_.Child("f")));
}

TEST_F(FailureInjectionTest, ClearDropsUnusedInjections) {
  FailNextCall("CreateFileW", ERROR_ACCESS_DENIED);
  ClearInjectedFailures();
  const HANDLE file = Create(folder_.WideChild("f"));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
