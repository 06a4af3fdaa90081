// Tests of events: reset modes, waits, and named events shared by name.
#include <unistd.h>

#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/winerror.h"

namespace {

// Events are driven through the exported calls alone: reset modes, a blocked waiter, a named
// event's lifetime and handles that must be refused. Names carry the process id, so that test
// processes running at once do not share a named event. Most waits use a timeout of 0, which polls
// the state without blocking.
std::string UniqueName(const char* tag) {
  return absl::StrCat("kest-event-test-", tag, "-", getpid());
}

TEST(EventTest, ManualAndAutoResetWaits) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  ASSERT_TRUE(ResetEvent(manual));
  // A nonzero timeout goes through the timed wait and must also expire.
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
  // An auto-reset event lets one wait through, then is clear again.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  // The wait before it consumed the signal.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(EventTest, SetWakesAThreadBlockedForever) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
  // This may run before the waiter blocks. The flag then stays set until the wait consumes it, so
  // either order ends in WAIT_OBJECT_0.
  ASSERT_TRUE(SetEvent(event));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(EventTest, NamedEventIsOpenedAgainAndGoesWithItsLastHandle) {
  // Long enough to be kept under a digest of its name.
  const std::string name = UniqueName("named") + std::string(200, 'n');
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for auto-reset and initially set, the opposite of the first call, so any argument that
  // took effect would show in the waits below.
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // One event: the second creation's arguments changed nothing.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(first));
  // The signal sent through one handle is seen through the other.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
  // With both handles closed the shared object is unlinked, so this creates a new event that is
  // not signalled, although the old one was left set.
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST(EventTest, WrongHandlesFail) {
  // A live handle of another kind, to show that the lookup checks the type as well as the value.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  for (HANDLE handle : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                        semaphore}) {
    // Clears the ERROR_INVALID_HANDLE left by the previous round, so SetEvent must set it afresh.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(semaphore);
}

}  // namespace
