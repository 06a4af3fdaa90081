// The launcher and the process watcher through their exports.
// - Launch and wait of /bin/true through ffi_launchProcessInSession beside
//   posix_spawn and waitpid: the export should take at most 2x the floor's
//   time; the ratio is printed.
// - ffi_StartProcessWatcher on 1,000 live children, released one at a time:
//   the threads the watches added (at most 8) and the latency from a child's
//   release to its callback (median and 99th percentile; target 50 ms).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "bench/median_reporter.h"
#include "windows/process_ffi.h"

// The spawn floor passes this on, so its child runs with the same environment as this program.
extern char** environ;

namespace {

void BM_LaunchAndWaitExport(benchmark::State& state) {
  for (auto _ : state) {
    // The string is rebuilt for each launch because the export receives a writable pointer into
    // it; every iteration then starts from the same text whatever the call does to the buffer.
    std::u16string line = u"/bin/true";
    // 0xFFFFFFFF is the failure result. Any other result is used as a process id for waitpid,
    // which works only if the export starts the program as a direct child of this process.
    const DWORD pid = ffi_launchProcessInSession(
        nullptr, line.data(), -1, static_cast<DWORD>(::getpid()), false, false);
    if (pid == 0xFFFFFFFF) state.SkipWithError("launch failed");
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
}
BENCHMARK(BM_LaunchAndWaitExport)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_PosixSpawnFloor(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid;
    // posix_spawn returns the error number itself rather than -1 with errno, so any nonzero result
    // is a failure.
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
    }
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_PosixSpawnFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Linux keeps one directory per live thread under /proc/self/task, so counting the names that do
// not begin with a dot counts threads. The result is 0 if the directory cannot be opened.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// Callback arrival times, for the watcher half.
absl::Mutex callbacks_mutex;
// Entry i is the i-th arrival, not the callback of a particular child. The two agree only because
// the benchmark releases one child and waits for its callback before releasing the next.
std::vector<absl::Time> callback_times ABSL_GUARDED_BY(callbacks_mutex);

// The time is read while the mutex is held, so entries are appended in the order they were
// stamped, and any wait for the mutex counts towards the latency.
void RecordCallback(bool, DWORD) {
  absl::MutexLock lock(&callbacks_mutex);
  callback_times.push_back(absl::Now());
}

// A child that exits once its pipe closes; it keeps no other descriptor.
pid_t StartIdleChild(int* release) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  // The fork copies the write ends of all earlier children's pipes. The child must drop them: if
  // child 5 still held child 0's write end, closing it in the parent would never give child 0 its
  // end of file.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[0], 0);
    ::syscall(SYS_close_range, 1, ~0u, 0);
    char byte;
    // The read blocks while the parent holds the write end and returns 0 once that is closed.
    // _exit then skips the exit handlers and buffered output inherited from the parent.
    while (::read(0, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ends[0]);
  *release = ends[1];
  return pid;
}

struct WatchFigures {
  // -1 means the watcher benchmark has not run, for example because a filter left it out, and
  // PrintFigures then prints nothing for it. Zero is a real result.
  int threads_added = -1;
  double median_ms = 0;
  double p99_ms = 0;
};
WatchFigures watch_figures;

void BM_Watch1000Children(benchmark::State& state) {
  constexpr int kChildren = 1000;
  for (auto _ : state) {
    {
      // The wait below compares the vector's size with the child's index, so each pass must start
      // from an empty vector.
      absl::MutexLock lock(&callbacks_mutex);
      callback_times.clear();
    }
    std::vector<pid_t> pids;
    std::vector<int> releases;
    for (int i = 0; i < kChildren; ++i) {
      int release = -1;
      pids.push_back(StartIdleChild(&release));
      releases.push_back(release);
    }
    // The baseline is taken once all children exist and before the first watch, so the difference
    // covers the watch calls alone.
    const int threads_before = ThreadCount();
    for (pid_t pid : pids) {
      if (ffi_StartProcessWatcher(static_cast<DWORD>(pid), 0xFFFFFFFF,
                                  &RecordCallback) != 0) {
        state.SkipWithError("watch failed");
      }
    }
    watch_figures.threads_added = ThreadCount() - threads_before;
    std::vector<double> latencies_ms;
    for (int i = 0; i < kChildren; ++i) {
      // The clock is read before the close, so the latency spans the close, the child's exit and
      // the delivery of the callback.
      const absl::Time released = absl::Now();
      ::close(releases[i]);
      absl::MutexLock lock(&callbacks_mutex);
      auto arrived = [i]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(callbacks_mutex) {
        return callback_times.size() > static_cast<size_t>(i);
      };
      // The wait gives up the mutex while it blocks, which lets RecordCallback append. For child 0
      // it ends when the size reaches 1, for child 999 when it reaches 1,000.
      if (!callbacks_mutex.AwaitWithTimeout(absl::Condition(&arrived), absl::Seconds(10))) {
        state.SkipWithError("callback missing");
        break;
      }
      latencies_ms.push_back(absl::ToDoubleMilliseconds(callback_times[i] - released));
    }
    for (int i = 0; i < kChildren; ++i) {
      if (i >= static_cast<int>(latencies_ms.size())) ::close(releases[i]);
      ::waitpid(pids[i], nullptr, 0);
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    if (!latencies_ms.empty()) {
      // With 1,000 sorted samples these are indexes 500 and 990. A single sample gives index 0 for
      // both, so neither index can run past the end.
      watch_figures.median_ms = latencies_ms[latencies_ms.size() / 2];
      watch_figures.p99_ms = latencies_ms[latencies_ms.size() * 99 / 100];
    }
  }
  state.counters["threads_added"] = watch_figures.threads_added;
  state.counters["median_ms"] = watch_figures.median_ms;
  state.counters["p99_ms"] = watch_figures.p99_ms;
}
BENCHMARK(BM_Watch1000Children)->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public kest::bench::MedianReporter {
 public:
  void PrintFigures() {
    const double launch = Median("BM_LaunchAndWaitExport");
    const double floor = Median("BM_PosixSpawnFloor");
    if (launch > 0 && floor > 0) {
      std::printf("launch + wait of /bin/true: export time / posix_spawn time = "
                  "%.2fx (target <= 2.00x)\n",
                  launch / floor);
    }
    if (watch_figures.threads_added >= 0) {
      std::printf("1,000 watched children: %d threads added (target <= 8); "
                  "release-to-callback median %.3f ms, p99 %.3f ms (target 50 ms)\n",
                  watch_figures.threads_added, watch_figures.median_ms,
                  watch_figures.p99_ms);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    reporter.PrintFigures();
  });
}
