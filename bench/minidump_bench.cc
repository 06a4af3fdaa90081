// The handler's share of a crash report: the module list read from
// /proc/self/maps, the minidump written (1 MiB of extra memory ranges in 64
// ranges, some overlapping each other and a stack, plus eight 64 KiB stacks)
// and stored in the report database; beside the floor of any durable write
// of that size, write + fsync + rename + folder fsync. Target: within 3x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/median_reporter.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/minidump_writer.h"
#include "platform/crashdump/module_reader.h"
#include "platform/win32/utf_conversion.h"

namespace {

// With kRanges this gives 64 * 16 KiB = 1 MiB of range bytes before overlaps are taken into
// account.
constexpr size_t kRangeSize = 16 << 10;
constexpr size_t kRanges = 64;  // 1 MiB in all
constexpr size_t kStackSize = 64 << 10;

// Made on the first call and the same for the whole run. mkdtemp rewrites the X's of the pattern
// in place, so the string holds the real path only after the call. The string is never deleted;
// main() removes the folder itself.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string pattern = "/var/tmp/minidump_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  return *folder;
}

// Built once and shared read-only by both benchmarks. Its module list stays empty, so a benchmark
// that wants modules fills them into its own copy.
const crashpad::ProcessSnapshot& Snapshot() {
  static const crashpad::ProcessSnapshot* snapshot = [] {
    auto* s = new crashpad::ProcessSnapshot;
    s->has_exception = true;
    // Stacks start 1 MiB apart and are 64 KiB long, so no two of them touch; thread ids run from 1
    // to 8.
    for (uint32_t i = 0; i < 8; ++i) {
      s->threads.push_back({i + 1, CONTEXT{}, 0x7f0000000000 + uint64_t{i} * 0x100000,
                            std::vector<uint8_t>(kStackSize, 0x11)});
    }
    // Range 0 starts at 0x7f0000008000 and ends at 0x7f000000c000, wholly inside the first stack.
    // Range 4 starts at 0x10000e000 while range 3 ends at 0x100010000, so they share 8 KiB; range
    // 4 then ends 8 KiB short of range 5.
    for (size_t i = 0; i < kRanges; ++i) {
      // Every fourth range overlaps the one before; the first overlaps a stack.
      const uint64_t base = i == 0 ? 0x7f0000000000 + kStackSize / 2
                                   : 0x100000000 + i * kRangeSize -
                                         (i % 4 == 0 ? kRangeSize / 2 : 0);
      s->extra_memory.push_back({base, std::vector<uint8_t>(kRangeSize, 0x22)});
    }
    s->simple_annotations = {{"prod", "Game"}, {"ver", "1.2.3"}};
    return s;
  }();
  return *snapshot;
}

void BM_WriteAndStoreReport(benchmark::State& state) {
  auto database = crashpad::CrashReportDatabase::Initialize(base::FilePath(
      *kest::win32::Utf8ToWide(Folder() + "/database")));
  if (database == nullptr) return state.SkipWithError("no database");
  // A copy, because the loop writes the module list into it; the shared snapshot is const.
  crashpad::ProcessSnapshot snapshot = Snapshot();
  std::string dump;
  // The module list is read anew in each iteration, so its cost is part of the time, as it is for
  // a handler that meets a process once.
  for (auto _ : state) {
    if (!crashpad::ReadProcessModules(getpid(), &snapshot.modules) ||
        !crashpad::WriteMinidump(snapshot, &dump)) {
      return state.SkipWithError("dump failed");
    }
    crashpad::UUID uuid;
    if (database->StoreNewReport(dump, 0, &uuid) !=
        crashpad::CrashReportDatabase::kNoError) {
      return state.SkipWithError("store failed");
    }
  }
  // Counts each iteration at the size of the last dump.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_WriteAndStoreReport)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The dump is built before the loop, so the time covers the file operations and not the writer.
void BM_WriteFsyncRename(benchmark::State& state) {
  std::string dump;
  crashpad::WriteMinidump(Snapshot(), &dump);
  const std::string folder = Folder() + "/floor";
  std::filesystem::create_directories(folder);
  // Kept open over the loop; fsync on it makes the rename itself durable, which fsync on the file
  // does not.
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // Gives a new target name in each iteration. It restarts at 0 in every call, so later
  // repetitions rename over the files of earlier ones.
  size_t n = 0;
  for (auto _ : state) {
    const std::string temporary = folder + "/tmp";
    const std::string target = folder + "/" + std::to_string(n++) + ".dmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The order matters: the data is synced before the rename, so the final name never stands for
    // unsynced contents, and the folder is synced last. A short write counts as a failure and
    // stops the chain.
    const bool ok = fd >= 0 &&
                    write(fd, dump.data(), dump.size()) ==
                        static_cast<ssize_t>(dump.size()) &&
                    fsync(fd) == 0 && close(fd) == 0 &&
                    rename(temporary.c_str(), target.c_str()) == 0 &&
                    fsync(folder_fd) == 0;
    if (!ok) return state.SkipWithError("write failed");
  }
  close(folder_fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_WriteFsyncRename)->Unit(benchmark::kMicrosecond)->Repetitions(5);

class RatioReporter : public kest::bench::MedianReporter {
 public:
  void PrintRatio() {
    const double report = Median("BM_WriteAndStoreReport");
    const double floor = Median("BM_WriteFsyncRename");
    // When the command line filters out either benchmark its median is 0, and no line is printed.
    // Medians of 900 and 300 microseconds would print 3.00x.
    if (report <= 0 || floor <= 0) return;
    std::printf("1 MiB-range report: write and store / write+fsync+rename = "
                "%.2fx (target <= 3x)\n",
                report / floor);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  // The error_code overload reports a failed removal here instead of throwing, so it leaves the
  // exit code at 0. If no benchmark called Folder(), this call makes the folder and removes it at
  // once.
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
