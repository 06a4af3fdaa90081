// Thread ids are stable within a thread and distinct between threads.
#include "platform/win32/processthreadsapi.h"

#include <thread>

#include "gtest/gtest.h"

namespace {

TEST(ProcessThreadsApiTest, ThreadIdsIdentifyThreads) {
  const DWORD main_id = GetCurrentThreadId();
  EXPECT_NE(main_id, 0u);
  EXPECT_EQ(GetCurrentThreadId(), main_id);
  DWORD other_id = 0;
  std::thread([&other_id] { other_id = GetCurrentThreadId(); }).join();
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, main_id);
}

}  // namespace
