// Process counters from /proc/<pid>/stat (command name, CPU ticks),
// /proc/<pid>/statm (resident and shared pages) and /proc/stat (idle time).
#include "platform/win32/process_counters.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "platform/win32/proc_text.h"

namespace kest::win32 {
namespace {

// Computes CPU use and memory per process by reading /proc twice and comparing the tick counts.
// SampleAll builds one map of Sample values per pass, keyed by process id, through ReadStat and
// the text parsers; SampleProcessCounters sleeps between the passes and turns the differences into
// rows. Memory figures come from the second pass alone. Processes may come and go at any moment,
// so a vanished one is skipped and a missing earlier sample counts as zero ticks.
struct Sample {
  std::string name;
  uint64_t ticks = 0;
  uint64_t resident_pages = 0;
  uint64_t shared_pages = 0;
};

// A file that cannot be opened gives an empty string, which StatNameAndTicks refuses and
// StatmPages turns into zeros.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Command name and user+system ticks; false when the process has gone.
bool ReadStat(uint32_t pid, Sample* sample) {
  if (!StatNameAndTicks(ReadAll(absl::StrCat("/proc/", pid, "/stat")),
                        &sample->name, &sample->ticks)) {
    return false;
  }
  // A process that ends after its stat was read is still kept, with zero pages.
  StatmPages(ReadAll(absl::StrCat("/proc/", pid, "/statm")),
             &sample->resident_pages, &sample->shared_pages);
  return true;
}

// The map keeps the ids in ascending order, which fixes the row order and which process of a
// shared name gets which "#" number.
std::map<uint32_t, Sample> SampleAll() {
  std::map<uint32_t, Sample> samples;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return samples;
  while (dirent* entry = ::readdir(proc)) {
    uint32_t pid;
    Sample sample;
    if (absl::SimpleAtoi(entry->d_name, &pid) && pid > 0 && ReadStat(pid, &sample)) {
      samples.emplace(pid, std::move(sample));
    }
  }
  ::closedir(proc);
  return samples;
}

uint64_t IdleTicks() { return IdleTicksOfAllProcessors(ReadAll("/proc/stat")); }

}  // namespace

bool StatNameAndTicks(const std::string& stat, std::string* name,
                      uint64_t* ticks) {
  const size_t open = stat.find('(');
  // The name may itself hold parentheses, so it runs from the first '(' to the last ')': "42 (a) b
  // (c) S" gives "a) b (c".
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return false;
  }
  *name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  uint64_t utime = 0;
  uint64_t stime = 0;
  // Index 0 is the state, field 3 of the line, so indexes 11 and 12 are fields 14 and 15, the user
  // and system ticks.
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i == 11 && !absl::SimpleAtoi(field, &utime)) return false;
    if (i == 12 && !absl::SimpleAtoi(field, &stime)) return false;
  }
  *ticks = utime + stime;
  return true;
}

void StatmPages(const std::string& statm, uint64_t* resident_pages,
                uint64_t* shared_pages) {
  *resident_pages = 0;
  *shared_pages = 0;
  std::istringstream fields(statm);
  uint64_t size = 0;
  fields >> size >> *resident_pages >> *shared_pages;
}

// Idle and I/O-wait ticks from the first line, the "cpu" sum.
uint64_t IdleTicksOfAllProcessors(const std::string& proc_stat) {
  std::istringstream line(proc_stat);
  std::string label;
  uint64_t values[5] = {};
  line >> label;
  for (uint64_t& value : values) line >> value;
  // The values are user, nice, system, idle and I/O wait: "cpu 10 20 30 40 50" gives 40 + 50 = 90.
  return values[3] + values[4];
}

std::vector<ProcessCounters> SampleProcessCounters(absl::Duration interval) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const absl::Time first_time = absl::Now();
  const std::map<uint32_t, Sample> first = SampleAll();
  const uint64_t first_idle = IdleTicks();
  std::this_thread::sleep_for(absl::ToChronoNanoseconds(interval));
  const std::map<uint32_t, Sample> second = SampleAll();
  const uint64_t second_idle = IdleTicks();
  const double seconds = absl::ToDoubleSeconds(absl::Now() - first_time);
  // With 100 ticks per second, 5 ticks over 0.1 s give 5 * 100 / (100 * 0.1) = 50. The clock can
  // be set back during the sleep, so an elapsed time that is not positive is replaced by 1. Idle
  // ticks cover all processors and can exceed 100.
  auto percent = [&](uint64_t ticks) {
    return static_cast<uint64_t>(static_cast<double>(ticks) * 100.0 /
                                 (ticks_per_second * (seconds > 0 ? seconds : 1)));
  };
  std::vector<ProcessCounters> rows;
  rows.push_back({0, "Idle",
                  percent(second_idle >= first_idle ? second_idle - first_idle : 0), 0, 0});
  absl::flat_hash_map<std::string, int> seen_names;
  ProcessCounters total{0, "_Total", 0, 0, 0};
  for (const auto& [pid, sample] : second) {
    auto before = first.find(pid);
    const uint64_t earlier = before == first.end() ? 0 : before->second.ticks;
    const int repeat = seen_names[sample.name]++;
    // Both subtractions are unsigned and are held at zero: a reused id can show fewer ticks than
    // before, and 10 resident with 12 shared pages would otherwise wrap to a huge size.
    ProcessCounters row{pid,
                        repeat == 0 ? sample.name : absl::StrCat(sample.name, "#", repeat),
                        percent(sample.ticks >= earlier ? sample.ticks - earlier : 0),
                        sample.resident_pages * page,
                        (sample.resident_pages - std::min(sample.shared_pages,
                                                          sample.resident_pages)) *
                            page};
    // Sums the rows already rounded down, without Idle; pages shared by several processes count
    // once for each of them in working_set.
    total.percent_processor_time += row.percent_processor_time;
    total.working_set += row.working_set;
    total.working_set_private += row.working_set_private;
    rows.push_back(std::move(row));
  }
  rows.push_back(total);
  return rows;
}

}  // namespace kest::win32
