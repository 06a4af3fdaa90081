// Message round trips between two threads over a pipe made by
// ff_CreateNamedPipe, both ends reading overlapped and waiting for the read
// through its event, beside the same round trips over a raw SOCK_SEQPACKET
// socket pair; prints each size's rate as a ratio to the raw rate (target
// at least 0.70x), and that of blocking pipe reads for comparison.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "bench/median_reporter.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"
#include "windows/win32_ffi.h"

namespace {

// One overlapped read waited for through its event: the host's pattern.
// Blocking reads (no OVERLAPPED) show what the overlapped form costs.
class OverlappedReader {
 public:
  OverlappedReader(HANDLE pipe, bool overlapped)
      : pipe_(pipe), overlapped_reads_(overlapped) {
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~OverlappedReader() { CloseHandle(overlapped_.hEvent); }

  // The size of the next message, or 0 when the pipe ended.
  DWORD Read(char* buffer, DWORD size) {
    DWORD count = 0;
    if (!overlapped_reads_) {
      return ReadFile(pipe_, buffer, size, &count, nullptr) ? count : 0;
    }
    if (ReadFile(pipe_, buffer, size, &count, &overlapped_)) return count;
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    if (WaitForSingleObject(overlapped_.hEvent, INFINITE) != WAIT_OBJECT_0 ||
        !GetOverlappedResult(pipe_, &overlapped_, &count, FALSE)) {
      return 0;
    }
    return count;
  }

 private:
  HANDLE pipe_;
  const bool overlapped_reads_;
  OVERLAPPED overlapped_ = {};
};

void PipeRoundTrips(benchmark::State& state, bool overlapped) {
  const auto size = static_cast<DWORD>(state.range(0));
  const std::string text = absl::StrCat("\\\\.\\pipe\\kest-bench-", getpid());
  const std::u16string name(text.begin(), text.end());
  HANDLE server = ff_CreateNamedPipe(name.c_str(), nullptr, true);
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
  if (server == INVALID_HANDLE_VALUE || client == INVALID_HANDLE_VALUE) {
    state.SkipWithError("pipe not made");
    return;
  }
  std::thread echo([server, size, overlapped] {
    OverlappedReader reader(server, overlapped);
    std::vector<char> buffer(size);
    DWORD count;
    while ((count = reader.Read(buffer.data(), size)) > 0) {
      if (!WriteFile(server, buffer.data(), count, &count, nullptr)) break;
    }
  });
  OverlappedReader reader(client, overlapped);
  std::vector<char> out(size, 'm');
  std::vector<char> in(size);
  for (auto _ : state) {
    DWORD count = 0;
    WriteFile(client, out.data(), size, &count, nullptr);
    if (reader.Read(in.data(), size) != size) {
      state.SkipWithError("short echo");
      break;
    }
  }
  CloseHandle(client);
  echo.join();
  CloseHandle(server);
  state.SetItemsProcessed(state.iterations());
}

void BM_PipeRoundTrip(benchmark::State& state) { PipeRoundTrips(state, true); }
BENCHMARK(BM_PipeRoundTrip)->Arg(64)->Arg(16 << 10)->UseRealTime();

void BM_PipeBlockingRoundTrip(benchmark::State& state) {
  PipeRoundTrips(state, false);
}
BENCHMARK(BM_PipeBlockingRoundTrip)->Arg(64)->Arg(16 << 10)->UseRealTime();

void BM_RawSeqpacketRoundTrip(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread echo([fd = fds[1], size] {
    std::vector<char> buffer(size);
    ssize_t count;
    while ((count = recv(fd, buffer.data(), size, 0)) > 0) {
      if (send(fd, buffer.data(), static_cast<size_t>(count), MSG_NOSIGNAL) < 0) break;
    }
  });
  std::vector<char> out(size, 'm');
  std::vector<char> in(size);
  for (auto _ : state) {
    send(fds[0], out.data(), size, MSG_NOSIGNAL);
    if (recv(fds[0], in.data(), size, 0) != static_cast<ssize_t>(size)) {
      state.SkipWithError("short echo");
      break;
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSeqpacketRoundTrip)->Arg(64)->Arg(16 << 10)->UseRealTime();

// Prints as the console does and keeps each run's seconds per round trip.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred ||
          run.iterations == 0) {
        continue;
      }
      seconds_[run.benchmark_name()].push_back(
          run.real_accumulated_time / static_cast<double>(run.iterations));
    }
  }

  void PrintRatio(const std::string& size) {
    const double pipe = Median("BM_PipeRoundTrip/" + size + "/real_time");
    const double blocking =
        Median("BM_PipeBlockingRoundTrip/" + size + "/real_time");
    const double raw = Median("BM_RawSeqpacketRoundTrip/" + size + "/real_time");
    if (pipe <= 0 || raw <= 0) return;
    std::printf("%s-byte round trips: pipe rate / raw rate = %.2fx (target >= 0.70x)",
                size.c_str(), raw / pipe);
    if (blocking > 0) std::printf("; blocking reads %.2fx", raw / blocking);
    std::printf("\n");
  }

 private:
  double Median(const std::string& name) {
    std::vector<double>& values = seconds_[name];
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // As in the loaded library, which turns abseil's lock-order graph off.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  RatioReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    reporter.PrintRatio("64");
    reporter.PrintRatio("16384");
  });
}
