// The process statistics export through the built library: our own process
// (id, name, memory, CPU while a thread spins), per-thread results, and the
// two COM modes a calling thread may already be in.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/bridge/native_library.h"

namespace kest::testing {
namespace {

// Reads the export's result through this struct, whose field order and types must match what the
// library writes. The fixture looks up the export and the COM calls, and the tests compare the
// result with what the system reports about this process. Tests that change COM state do so on a
// fresh thread, since that state belongs to the calling thread.
struct ProcessStats {
  uint32_t process_id;
  const char16_t* name;
  uint64_t name_length;
  double cpu_percent;
  double working_set;
  double working_set_private;
};

// Success: COM was already initialised on this thread in the same mode. It still counts and needs
// its own CoUninitialize.
constexpr int32_t kFalse = 1;  // S_FALSE
constexpr int32_t kChangedMode = static_cast<int32_t>(0x80010106);
constexpr uint32_t kMultithreaded = 0;
constexpr uint32_t kApartmentThreaded = 2;

class StatsExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NativeLibrary::Get().Bind(stats_, "ffi_GetCurrentProcessStats");
    void* win32 = dlopen(KEST_WIN32_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(win32, nullptr);
    co_initialize_ = reinterpret_cast<int32_t (*)(void*, uint32_t)>(
        dlsym(win32, "CoInitializeEx"));
    co_uninitialize_ = reinterpret_cast<void (*)()>(dlsym(win32, "CoUninitialize"));
    ASSERT_NE(co_initialize_, nullptr);
    ASSERT_NE(co_uninitialize_, nullptr);
  }

  // Linux keeps at most 15 characters here, so "stats_exports_test" would read "stats_exports_t".
  // getline drops the newline.
  static std::string OwnCommandName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }

  const ProcessStats* (*stats_)() = nullptr;
  int32_t (*co_initialize_)(void*, uint32_t) = nullptr;
  void (*co_uninitialize_)() = nullptr;
};

TEST_F(StatsExportsTest, OwnProcessWithCpuOfASpinningThread) {
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  // Called while the spinner is still running, so there is CPU time to measure.
  const ProcessStats* stats = stats_();
  stop = true;
  // Joined before the first assertion: an early return with a joinable thread would terminate the
  // process.
  spinner.join();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->process_id, static_cast<uint32_t>(::getpid()));
  // Our command name; "#n" follows it when other processes of that name
  // (this test's other cases, run side by side) are listed before us.
  const std::string name = OwnCommandName();
  const std::u16string own(name.begin(), name.end());
  const std::u16string reported(stats->name, stats->name_length);
  const std::u16string suffix =
      reported.size() > own.size() ? reported.substr(own.size()) : u"";
  // For "abc", the name "abc#12" passes, while "abc#" and "abc#x" do not.
  const bool numbered =
      reported.compare(0, own.size(), own) == 0 && suffix.size() > 1 &&
      suffix[0] == u'#' &&
      suffix.find_first_not_of(u"0123456789", 1) == std::u16string::npos;
  EXPECT_TRUE(reported == own || numbered)
      << std::string(reported.begin(), reported.end()) << " for " << name;
  EXPECT_EQ(stats->name[stats->name_length], u'\0');
  const double processors = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(stats->cpu_percent, 0.0);
  // 100 stands for all processors together: with 8 of them the limit is 200 / 8 + 1 = 26.
  EXPECT_LE(stats->cpu_percent, 100.0 * 2 / processors + 1);  // two busy threads at most
  EXPECT_GT(stats->working_set, 0.0);
  EXPECT_GT(stats->working_set_private, 0.0);
  EXPECT_LE(stats->working_set_private, stats->working_set);
}

TEST_F(StatsExportsTest, EachThreadKeepsItsOwnResult) {
  const ProcessStats* mine = stats_();
  ASSERT_NE(mine, nullptr);
  const ProcessStats* theirs = nullptr;
  // The other thread has ended after the join, so its pointer is compared but never dereferenced.
  std::thread([&] { theirs = stats_(); }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(mine->process_id, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(mine->name[mine->name_length], u'\0');
}

TEST_F(StatsExportsTest, SingleThreadedCallerGetsNullAndKeepsItsComState) {
  std::thread([&] {
    ASSERT_EQ(co_initialize_(nullptr, kApartmentThreaded), 0);
    EXPECT_EQ(stats_(), nullptr);
    // Still initialised once, single-threaded.
    EXPECT_EQ(co_initialize_(nullptr, kMultithreaded), kChangedMode);
    // The refused call above did not count but this one does, so two uninitialise calls follow.
    EXPECT_EQ(co_initialize_(nullptr, kApartmentThreaded), kFalse);
    co_uninitialize_();
    co_uninitialize_();
    // A result of 0 rather than kFalse proves that the count reached zero, so the export left no
    // initialisation behind.
    EXPECT_EQ(co_initialize_(nullptr, kMultithreaded), 0);  // now uninitialised
    co_uninitialize_();
  }).join();
}

TEST_F(StatsExportsTest, MultithreadedCallerGetsStatsAndKeepsItsComState) {
  std::thread([&] {
    ASSERT_EQ(co_initialize_(nullptr, kMultithreaded), 0);
    EXPECT_NE(stats_(), nullptr);
    // kFalse shows that the export did not undo the caller's own initialisation; otherwise this
    // would return 0.
    EXPECT_EQ(co_initialize_(nullptr, kMultithreaded), kFalse);
    co_uninitialize_();
    co_uninitialize_();
  }).join();
}

}  // namespace
}  // namespace kest::testing
