// The service control manager with a real service process.
// - ControlService(SERVICE_CONTROL_INTERROGATE) round trip beside a raw
//   Unix-domain socket round trip (connect, 16 bytes there, 8 back, over a
//   listener served by another thread): target within 3x; the ratio is
//   printed.
// - Start to running: StartServiceW until the record says SERVICE_RUNNING,
//   in milliseconds (median printed).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "bench/median_reporter.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/service_flags.h"
#include "platform/win32/winsvc.h"

namespace {

// A state folder of its own and one service of the test program.
class BenchService {
 public:
  // The state folder flag is set before the manager is opened, so the service calls that follow
  // find this object's folder. A failed creation leaves a null service handle, which callers must
  // check through ok() before they start anything.
  BenchService() {
    char pattern[] = "/tmp/kest_svc_bench_XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why the pattern is a writable
    // array and is copied only after the call.
    folder_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    absl::SetFlag(&FLAGS_service_state_folder, folder_ + "/state");
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::string command =
        absl::StrCat(KEST_SERVICE_TEST_PROGRAM, " service -");
    // Each byte becomes one UTF-16 unit, which is correct only for an ASCII command line.
    const std::u16string wide(command.begin(), command.end());
    service_ = CreateServiceW(
        manager_, u"Bench", nullptr, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
        wide.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // DeleteService needs an open handle, so it comes before the closes, and the folder goes last.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BenchService() {
    DeleteService(service_);
    CloseServiceHandle(service_);
    CloseServiceHandle(manager_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool ok() const { return service_ != nullptr; }
  SC_HANDLE service() const { return service_; }

  bool WaitFor(DWORD state) const {
    return kest_WaitForServiceState(service_, state, 60000);
  }

  // A successful StartServiceW alone does not count as started: the wait makes this call span the
  // whole way to SERVICE_RUNNING, which is the interval BM_StartToRunning times. If the start is
  // refused, the wait is skipped.
  bool Start() {
    return StartServiceW(service_, 0, nullptr) && WaitFor(SERVICE_RUNNING);
  }
  // The status filled in here is not used. Waiting for SERVICE_STOPPED is what lets the next Start
  // begin from a stopped service.
  bool Stop() {
    SERVICE_STATUS status;
    return ControlService(service_, SERVICE_CONTROL_STOP, &status) &&
           WaitFor(SERVICE_STOPPED);
  }

 private:
  std::string folder_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

void BM_ControlServiceInterrogate(benchmark::State& state) {
  BenchService bench;
  // The service is brought up before the timed loop, so only the interrogate calls are measured.
  if (!bench.ok() || !bench.Start()) {
    state.SkipWithError("the service did not start");
    return;
  }
  for (auto _ : state) {
    SERVICE_STATUS status;
    if (!ControlService(bench.service(), SERVICE_CONTROL_INTERROGATE, &status)) {
      state.SkipWithError("interrogate failed");
      break;
    }
  }
  bench.Stop();
}
BENCHMARK(BM_ControlServiceInterrogate)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

// A listener answering each connection's one message, on its own thread.
void BM_RawUnixSocketRoundTripFloor(benchmark::State& state) {
  char pattern[] = "/tmp/kest_sock_bench_XXXXXX";
  const std::string folder = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/floor.sock";
  // The address was zeroed and the copy stops one byte short of the array, so the path is always
  // terminated.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  // SOCK_SEQPACKET keeps message boundaries, so one recv returns one whole request, and a result
  // of 0 means the peer closed without sending. The server's stop signal depends on that.
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 16);
  std::thread server([listener] {
    for (;;) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      char message[64];
      const ssize_t got = ::recv(connection, message, sizeof(message), 0);
      if (got == 0) {  // the end-of-run connection
        ::close(connection);
        return;
      }
      ::send(connection, message, 8, MSG_NOSIGNAL);
      ::close(connection);
    }
  });
  const char request[16] = {};
  for (auto _ : state) {
    const int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::send(client, request, sizeof(request), MSG_NOSIGNAL);
    char reply[64];
    // The poll has no timeout and sleeps until the reply or a hang-up arrives. Its system call is
    // part of the floor's time.
    pollfd ready = {client, POLLIN, 0};
    ::poll(&ready, 1, -1);
    benchmark::DoNotOptimize(::recv(client, reply, sizeof(reply), 0));
    ::close(client);
  }
  // This connection sends nothing, so the server's recv returns 0 and its thread ends. Without it
  // the thread would stay blocked in accept4 and the join would never return.
  const int last = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ::connect(last, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::close(last);
  // The thread must have finished before the listener it accepts on is closed.
  server.join();
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
}
BENCHMARK(BM_RawUnixSocketRoundTripFloor)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

void BM_StartToRunning(benchmark::State& state) {
  BenchService bench;
  if (!bench.ok()) {
    state.SkipWithError("no service");
    return;
  }
  for (auto _ : state) {
    if (!bench.Start()) {
      state.SkipWithError("the service did not start");
      break;
    }
    // Stopping is needed before the service can be started again, but it is kept out of the
    // measured time.
    state.PauseTiming();
    bench.Stop();
    state.ResumeTiming();
  }
}
// Each repetition reports the mean of 50 starts, so the three repetitions make 150 starts in all.
BENCHMARK(BM_StartToRunning)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::MedianReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    const double control = reporter.Median("BM_ControlServiceInterrogate");
    const double floor = reporter.Median("BM_RawUnixSocketRoundTripFloor");
    if (control > 0 && floor > 0) {
      // The medians are in seconds, whatever unit a benchmark displays: 0.00002 is printed as 20.0
      // us here, and the start time below is scaled by 1e3 to milliseconds.
      std::printf("interrogate round trip %.1f us / raw socket round trip "
                  "%.1f us = %.2fx (target <= 3.00x)\n",
                  control * 1e6, floor * 1e6, control / floor);
    }
    const double start = reporter.Median("BM_StartToRunning");
    if (start > 0) {
      std::printf("start to running: %.2f ms (median)\n", start * 1e3);
    }
  });
}
