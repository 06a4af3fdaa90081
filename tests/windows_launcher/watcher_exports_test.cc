// The process watcher export through the built library with real child
// processes: an ended child, a running one with time-out 0, a child that
// ends while watched, a bogus id, a null callback, and many watches served
// by a few threads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/thread_count.h"

namespace kest::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using ProcessExitCallback = void (*)(bool, uint32_t);
using WatchFunction = uint32_t (*)(uint32_t, uint32_t, ProcessExitCallback);

// The Win32 INFINITE value, all 32 bits set: a watch given it ends with its process and not by
// time.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// One callback's arguments plus the thread it ran on, so that a test can show the caller's thread
// was not used.
struct Outcome {
  bool timed_out;
  uint32_t exit_code;
  std::thread::id thread;
};

// What the callbacks delivered, in arrival order.
class Outcomes {
 public:
  // The callback type has no context argument, so results go through one process-wide object. It
  // is not deleted, so a callback on a library thread still finds it while the process exits.
  static Outcomes& Get() {
    static Outcomes* outcomes = new Outcomes();
    return *outcomes;
  }
  static void Record(bool timed_out, uint32_t exit_code) {
    Outcomes& o = Get();
    // Unlocking at the end of the scope makes absl check the condition in WaitFor again, so no
    // separate signal is needed.
    absl::MutexLock lock(&o.mutex_);
    o.outcomes_.push_back({timed_out, exit_code, std::this_thread::get_id()});
  }
  // An outcome that arrives after this counts for the next round, so tests wait for the outcomes
  // of the watches they start.
  void Reset() {
    absl::MutexLock lock(&mutex_);
    outcomes_.clear();
  }
  // The first `count` outcomes; fails the test after 20 s.
  std::vector<Outcome> WaitFor(size_t count) {
    absl::MutexLock lock(&mutex_);
    auto arrived = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return outcomes_.size() >= count;
    };
    // The condition keeps a pointer to `arrived`, so the lambda must be a named local that
    // outlives the wait. The mutex is released while waiting, which lets Record in.
    EXPECT_TRUE(mutex_.AwaitWithTimeout(absl::Condition(&arrived), absl::Seconds(20)));
    // Copies everything that has arrived: too few after a time-out, so callers assert the size
    // before indexing, and more than `count` if extra callbacks came.
    return outcomes_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<Outcome> outcomes_ ABSL_GUARDED_BY(mutex_);
};

// A child that waits for its pipe to close, then exits with `code`.
struct Child {
  pid_t pid = -1;
  int release = -1;

  explicit Child(int code) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    pid = ::fork();
    // The child has its own copy of the write end and must close it, or its read would not see end
    // of file. It leaves by _exit so that the test program's exit handlers do not run in it.
    if (pid == 0) {
      ::close(ends[1]);
      char byte;
      while (::read(ends[0], &byte, 1) > 0) {
      }
      ::_exit(code);
    }
    ::close(ends[0]);
    release = ends[1];
  }
  void End() {
    if (release >= 0) ::close(release);
    // Makes a second End harmless; the destructor could otherwise close a descriptor number that
    // has been reused since.
    release = -1;
  }
  // Waits for the zombie without reaping it.
  void AwaitExit() {
    End();
    // WNOWAIT leaves the exit status in place for a watch that starts later and for the
    // destructor's waitpid.
    siginfo_t info;
    ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
  }
  ~Child() {
    // The child must be released first: while its pipe is open it keeps reading, and waitpid would
    // block.
    End();
    ::waitpid(pid, nullptr, 0);
  }
};

class WatcherExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const NativeLibrary& library = NativeLibrary::Get();
    library.Bind(watch_, "ffi_StartProcessWatcher");
    library.register_dart_interop(FakeDartHost::event_function(),
                                  FakeDartHost::log_function(0),
                                  FakeDartHost::sessions_changed_function());
    ASSERT_EQ(library.initialize_api_dl(FakeDartHost::api_data()), 0);
    Outcomes::Get().Reset();
    FakeDartHost::Get().Reset();
  }

  WatchFunction watch_ = nullptr;
};

TEST_F(WatcherExportsTest, EndedChildIsReportedPromptlyWithItsExitCode) {
  Child child(7);
  child.AwaitExit();
  ASSERT_EQ(watch_(child.pid, kInfinite, &Outcomes::Record), 0u);
  const std::vector<Outcome> outcomes = Outcomes::Get().WaitFor(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].timed_out);
  EXPECT_EQ(outcomes[0].exit_code, 7u);
  EXPECT_NE(outcomes[0].thread, std::this_thread::get_id());
  // The log lines need not be there yet when the callback is, so wait for both the start and the
  // exit line.
  ASSERT_TRUE(FakeDartHost::Get().WaitForLines(2));
  const std::vector<std::string> lines = FakeDartHost::Get().line_texts();
  EXPECT_THAT(lines, Contains(HasSubstr(
                         absl::StrCat("INFO: Started process watcher for pid: ",
                                      child.pid, " handle: 0x"))));
  EXPECT_THAT(lines, Contains(HasSubstr(" exit_code: 7")));
}

TEST_F(WatcherExportsTest, RunningChildWithTimeOutZeroTimesOutAtOnce) {
  Child child(0);
  ASSERT_EQ(watch_(child.pid, 0, &Outcomes::Record), 0u);
  const std::vector<Outcome> outcomes = Outcomes::Get().WaitFor(1);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].timed_out);
  EXPECT_EQ(outcomes[0].exit_code, 0u);
}

// Linux exit statuses are 8 bits, so 259 cannot be produced; 255 and 3
// (259's low byte) show the code is passed through without interpretation.
TEST_F(WatcherExportsTest, ChildEndingWhileWatchedGivesItsCodeAsIs) {
  for (int code : {255, 3}) {
    SCOPED_TRACE(code);
    Outcomes::Get().Reset();
    Child child(code);
    ASSERT_EQ(watch_(child.pid, 60000, &Outcomes::Record), 0u);
    // Ended after the watch is set, so the exit has to wake a watch already in place.
    child.End();
    const std::vector<Outcome> outcomes = Outcomes::Get().WaitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].timed_out);
    EXPECT_EQ(outcomes[0].exit_code, static_cast<uint32_t>(code));
  }
}

TEST_F(WatcherExportsTest, BadInputIsRefusedAndNeverCalledBack) {
  Child reaped(0);
  reaped.End();
  ::waitpid(reaped.pid, nullptr, 0);
  const pid_t gone = reaped.pid;
  // The id may be given to another process once reaped. With -1 the destructor waits for any
  // child, and `child`, the later local, has been destroyed by then.
  reaped.pid = -1;
  for (uint32_t id : {0u, 0xFFFFFFFFu, static_cast<uint32_t>(gone)}) {
    SCOPED_TRACE(id);
    FakeDartHost::Get().Reset();
    EXPECT_EQ(watch_(id, 0, &Outcomes::Record), 87u);
    EXPECT_EQ(FakeDartHost::Get().line_texts(),
              std::vector<std::string>{"ERROR: Failed to open process handle: 87"});
  }
  // A live process gets past the open step, so the null callback is refused at the next one, with
  // its own log line.
  Child child(0);
  FakeDartHost::Get().Reset();
  EXPECT_EQ(watch_(child.pid, 0, nullptr), 87u);
  EXPECT_EQ(FakeDartHost::Get().line_texts(),
            std::vector<std::string>{"ERROR: Failed to register wait handle: 87"});
  // A real watch afterwards is the only callback that arrives.
  ASSERT_EQ(watch_(child.pid, 0, &Outcomes::Record), 0u);
  EXPECT_EQ(Outcomes::Get().WaitFor(1).size(), 1u);
}

TEST_F(WatcherExportsTest, ManyWatchesShareAFewThreads) {
  const int threads_before = ThreadCount();
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 200; ++i) {
    children.push_back(std::make_unique<Child>(i % 100));
    ASSERT_EQ(watch_(children.back()->pid, kInfinite, &Outcomes::Record), 0u);
  }
  // Counted while all 200 children still run; one thread per watch would add 200.
  EXPECT_LE(ThreadCount() - threads_before, 8);
  // Each child inherited the write ends of the pipes made before it, so child 0 sees end of file
  // after the later ones have exited. Release every pipe before waiting for any: child 199 can end
  // first and the others follow.
  for (auto& child : children) child->End();
  const std::vector<Outcome> outcomes = Outcomes::Get().WaitFor(children.size());
  EXPECT_EQ(outcomes.size(), children.size());
  for (const Outcome& outcome : outcomes) EXPECT_FALSE(outcome.timed_out);
}

}  // namespace
}  // namespace kest::testing
