// Process enumeration through the export against a plain /proc walk that
// reads the same names: every process's /proc/<pid>/exe turned into the
// device form and copied into a new block, as the export hands them to the
// host. The export should stay within 2x the walk's time; the ratio is
// printed.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/median_reporter.h"
#include "windows/processes_ffi.h"

namespace {

int64_t names_seen = 0;

void CountAndFree(char* image_path, int64_t /*process_id*/) {
  if (image_path != nullptr) ++names_seen;
  std::free(image_path);
}

void BM_EnumerateProcesses(benchmark::State& state) {
  for (auto _ : state) {
    names_seen = 0;
    if (ffi_EnumerateProcesses(&CountAndFree) < 0) {
      state.SkipWithError("enumeration failed");
    }
  }
  state.counters["names"] = static_cast<double>(names_seen);
}
BENCHMARK(BM_EnumerateProcesses)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_ProcWalkFloor(benchmark::State& state) {
  for (auto _ : state) {
    names_seen = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) state.SkipWithError("no /proc");
    while (proc != nullptr) {
      const dirent* entry = ::readdir(proc);
      if (entry == nullptr) break;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      char link[300];
      std::snprintf(link, sizeof(link), "/proc/%s/exe", entry->d_name);
      char path[4096];
      const ssize_t length = ::readlink(link, path, sizeof(path));
      if (length <= 0) continue;
      std::string name = "\\Device\\Root" + std::string(path, length);
      std::replace(name.begin(), name.end(), '/', '\\');
      char* copy = static_cast<char*>(std::malloc(name.size() + 1));
      std::memcpy(copy, name.c_str(), name.size() + 1);
      CountAndFree(copy, 0);
    }
    if (proc != nullptr) ::closedir(proc);
  }
  state.counters["names"] = static_cast<double>(names_seen);
}
BENCHMARK(BM_ProcWalkFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::MedianReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    if (const double ratio =
            reporter.Ratio("BM_EnumerateProcesses", "BM_ProcWalkFloor")) {
      std::printf("process enumeration: export time / /proc walk time = "
                  "%.2fx (target <= 2.00x)\n",
                  ratio);
    }
  });
}
