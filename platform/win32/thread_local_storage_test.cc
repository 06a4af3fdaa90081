// Thread-local storage values are per thread and per allocation, and the
// detach callback runs on exiting threads that stored values, seeing them.
#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/thread_detach.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"

namespace {

TEST(ThreadLocalStorageTest, ValuesArePerThread) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 0;
  int theirs = 0;
  ASSERT_TRUE(TlsSetValue(index, &mine));
  void* seen_by_other = &theirs;
  std::thread([&] {
    seen_by_other = TlsGetValue(index);
    EXPECT_TRUE(TlsSetValue(index, &theirs));
    EXPECT_EQ(TlsGetValue(index), &theirs);
  }).join();
  EXPECT_EQ(seen_by_other, nullptr);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(TlsFree(index));
}

// A value stored under an earlier allocation of the same index is gone.
TEST(ThreadLocalStorageTest, ReallocatedIndexStartsNull) {
  const DWORD index = TlsAlloc();
  int value = 0;
  ASSERT_TRUE(TlsSetValue(index, &value));
  ASSERT_TRUE(TlsFree(index));
  const DWORD again = TlsAlloc();
  ASSERT_EQ(again, index);  // the lowest free index is handed out
  EXPECT_EQ(TlsGetValue(again), nullptr);
  EXPECT_TRUE(TlsFree(again));
}

TEST(ThreadLocalStorageTest, IndexesRunOutAndAreChecked) {
  std::vector<DWORD> taken;
  for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES;
       index = TlsAlloc()) {
    taken.push_back(index);
  }
  EXPECT_GE(taken.size(), 1080u);
  EXPECT_LT(taken.size(), 1089u);
  for (const DWORD index : taken) ASSERT_TRUE(TlsFree(index));

  const DWORD freed = taken.front();
  for (const DWORD index : {freed, DWORD{1088}, DWORD{5000}}) {
    SetLastError(0);
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(index, &taken));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsFree(index));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// What the detach callback saw on the threads of the detach test (other
// tests' threads call it too: it is process-wide, as TLS callbacks are).
DWORD watched_index = TLS_OUT_OF_INDEXES;
thread_local bool in_detach_test = false;
std::atomic<int> detach_calls{0};
std::atomic<int> detach_calls_with_value{0};
std::atomic<DWORD> last_reason{0};
int marker = 0;

void OnDetach(void* /*module*/, DWORD reason, void* /*reserved*/) {
  if (!in_detach_test) return;
  ++detach_calls;
  last_reason = reason;
  if (TlsGetValue(watched_index) == &marker) {
    ++detach_calls_with_value;
    TlsSetValue(watched_index, nullptr);
  }
}

TEST(ThreadDetachTest, CallbackRunsOnExitingThreadsThatStoredValues) {
  static const bool registered = [] {
    watched_index = TlsAlloc();
    kest::win32::RegisterThreadDetachCallback(&OnDetach);
    return true;
  }();
  ASSERT_TRUE(registered);
  ASSERT_NE(watched_index, TLS_OUT_OF_INDEXES);
  detach_calls = 0;
  detach_calls_with_value = 0;

  std::thread([] { in_detach_test = true; }).join();
  EXPECT_EQ(detach_calls, 0);

  std::thread([] {
    in_detach_test = true;
    ASSERT_TRUE(TlsSetValue(watched_index, &marker));
  }).join();
  EXPECT_EQ(detach_calls, 1);
  EXPECT_EQ(detach_calls_with_value, 1);
  EXPECT_EQ(last_reason, static_cast<DWORD>(DLL_THREAD_DETACH));
}

}  // namespace
