// Crash reports through the exports against the floor of their storage:
// send_simulated_crash_report with 1 MiB of extra memory ranges, from the
// call until the handler has renamed the report into the database and
// answered, beside writing, fsyncing and renaming a 1 MiB file in the same
// folder (the report should stay within 3x of it); and the handler's start,
// from registration until its first acknowledgement, in milliseconds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/win32/utf_conversion.h"

namespace {

constexpr size_t kRangeBytes = 64 * 1024;
constexpr size_t kRanges = 16;  // 1 MiB in all

struct Exports {
  bool (*register_crash_handler_with_version)(const char*, const char*);
  bool (*add_memory_range)(const char*, size_t);
  void (*send_simulated_crash_report)();
};

template <typename F>
void Bind(void* library, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(dlsym(library, name));
  if (*slot == nullptr) std::abort();
}

const std::string& DataHome() {
  static const std::string* folder = [] {
    std::string pattern = "/var/tmp/crash_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return new std::string(pattern);
  }();
  return *folder;
}

std::string DatabaseFolder() {
  return DataHome() + "/Vostra/Bench/CrashReporting/Crashpad";
}

const Exports& Library() {
  static const Exports exports = [] {
    DataHome();
    void* native = dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr) std::abort();
    Exports e{};
    Bind(native, "register_crash_handler_with_version", &e.register_crash_handler_with_version);
    Bind(native, "add_memory_range", &e.add_memory_range);
    Bind(native, "send_simulated_crash_report", &e.send_simulated_crash_report);
    return e;
  }();
  return exports;
}

// A registered handler with 1 MiB of ranges and uploads off, so that the
// handler only stores (and marks skipped) each report.
void RegisterWithRanges() {
  static const bool registered = [] {
    static std::vector<char>* memory = new std::vector<char>(kRanges * kRangeBytes, 'm');
    if (!Library().register_crash_handler_with_version("Bench", "1")) std::abort();
    for (size_t i = 0; i < kRanges; ++i) {
      if (!Library().add_memory_range(memory->data() + i * kRangeBytes, kRangeBytes)) {
        std::abort();
      }
    }
    auto database = crashpad::CrashReportDatabase::Initialize(
        base::FilePath(*kest::win32::Utf8ToWide(DatabaseFolder())));
    if (database == nullptr || !database->GetSettings()->SetUploadsEnabled(false)) {
      std::abort();
    }
    return true;
  }();
  (void)registered;
}

void BM_SimulatedCrashReport(benchmark::State& state) {
  RegisterWithRanges();
  for (auto _ : state) Library().send_simulated_crash_report();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRanges * kRangeBytes));
}
BENCHMARK(BM_SimulatedCrashReport)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_WriteFsyncRename(benchmark::State& state) {
  RegisterWithRanges();  // the same folder, made by the registration
  const std::vector<char> bytes(kRanges * kRangeBytes, 'f');
  const std::string folder = DatabaseFolder() + "/reports";
  int n = 0;
  for (auto _ : state) {
    const std::string temporary = folder + "/floor.tmp";
    const std::string target = folder + "/floor-" + std::to_string(n++ % 8) + ".bin";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
      state.SkipWithError("floor write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WriteFsyncRename)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Every start leaves its handler running until this process exits (a
// handler ends with its last client), so the starts are few.
void BM_HandlerStart(benchmark::State& state) {
  Library();
  for (auto _ : state) {
    if (!Library().register_crash_handler_with_version("Start", "1")) {
      state.SkipWithError("start failed");
      break;
    }
  }
}
BENCHMARK(BM_HandlerStart)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::MedianReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    if (const double ratio =
            reporter.Ratio("BM_SimulatedCrashReport", "BM_WriteFsyncRename")) {
      std::printf("simulated crash report (1 MiB) / write+fsync+rename "
                  "(1 MiB): %.2fx (target <= 3x)\n",
                  ratio);
    }
    std::printf("handler start: %.2f ms\n",
                reporter.Median("BM_HandlerStart") * 1e3);
    std::error_code ignored;
    std::filesystem::remove_all(DataHome(), ignored);
  });
}
