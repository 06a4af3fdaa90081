// Tests of the semaphore stand-in and single-object waits.
#include "platform/win32/synchapi.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/winerror.h"

namespace {

// Exercises semaphores through the public calls alone. The count is never read directly: it shows
// in the previous count a release reports and in waits of 0 milliseconds, which take a token or
// time out at once. The semaphore tests each make and close their own handle, so they can run in
// any order. Error checks read GetLastError right after the failing call, before another call can
// replace the value.
TEST(SemaphoreTest, CreationParametersAreChecked) {
  struct Case {
    LONG initial;
    LONG maximum;
    const char16_t* name;
    DWORD error;  // ERROR_SUCCESS when creation succeeds.
  } const cases[] = {
      {0, 1, nullptr, ERROR_SUCCESS},
      {0, 2147483647, nullptr, ERROR_SUCCESS},
      {3, 3, u"", ERROR_SUCCESS},
      {-1, 5, nullptr, ERROR_INVALID_PARAMETER},
      {0, 0, nullptr, ERROR_INVALID_PARAMETER},
      {6, 5, nullptr, ERROR_INVALID_PARAMETER},
      {0, 5, u"Global\\named", ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    HANDLE handle = CreateSemaphoreW(nullptr, c.initial, c.maximum, c.name);
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(handle, nullptr);
      EXPECT_TRUE(CloseHandle(handle));
    } else {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST(SemaphoreTest, ReleaseAndWaitCountTokens) {
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  // The count goes from 1 to the maximum of 3, and `previous` must change from its filler of -1 to
  // 1.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 1);
  // Full: one more would pass the maximum and leaves the count alone.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // Releasing 0 would still fit under the maximum, so this failure must come from the check of the
  // argument itself.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Exactly three waits succeed, which shows that neither failed release changed the count.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << i;
  }
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  // A timeout above 0 covers a wait that really blocks before it gives up.
  EXPECT_EQ(WaitForSingleObject(semaphore, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(semaphore));
}

TEST(SemaphoreTest, InfiniteWaitWakesOnRelease) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
  ASSERT_NE(semaphore, nullptr);
  DWORD result = WAIT_FAILED;
  std::thread waiter(
      [&] { result = WaitForSingleObject(semaphore, INFINITE); });
  // The release may come before or after the waiter blocks; the token is kept, so both orders must
  // end the wait.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(semaphore));
}

// Tokens are neither lost nor made up when releases of several tokens race
// with waiters that spin, sleep and wake; one release wakes that many
// sleepers.
TEST(SemaphoreTest, ConcurrentReleasesAndWaitsBalance) {
  constexpr int kWaiters = 8;
  constexpr int kTokensPerWaiter = 500;
  constexpr int kReleasers = 4;
  // The 8 waiters need 4000 tokens in all; the maximum of 1048576 lets every release succeed even
  // if no waiter has run yet.
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
  ASSERT_NE(semaphore, nullptr);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kTokensPerWaiter; ++k) {
        if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0) ++taken;
      }
    });
  }
  for (int i = 0; i < kReleasers; ++i) {
    threads.emplace_back([&, i] {
      // Each releaser owes 1000 tokens. The division must leave no remainder, or some infinite
      // wait would never end.
      int left = kWaiters * kTokensPerWaiter / kReleasers;
      // Batch sizes cycle through 1, 2 and 3 from a start that depends on `i`; the minimum below
      // trims the last batch to what is left.
      for (LONG batch = 1 + i % 3; left > 0; batch = batch % 3 + 1) {
        const LONG n = std::min<LONG>(batch, left);
        ASSERT_TRUE(ReleaseSemaphore(semaphore, n, nullptr));
        left -= n;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kWaiters * kTokensPerWaiter);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

  std::vector<std::thread> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.emplace_back([&] { WaitForSingleObject(semaphore, INFINITE); });
  }
  // One call must free all four threads, or the joins below would hang.
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 4, nullptr));
  for (std::thread& thread : sleepers) thread.join();
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(semaphore));
}

TEST(SemaphoreTest, ClosedOrForeignHandlesFail) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  ASSERT_NE(semaphore, nullptr);
  ASSERT_TRUE(CloseHandle(semaphore));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A second close of the same handle must fail too.
  EXPECT_FALSE(CloseHandle(semaphore));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(SwitchToThreadTest, Yields) { EXPECT_TRUE(SwitchToThread()); }

}  // namespace
