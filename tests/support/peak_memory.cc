// Reads VmRSS and VmHWM from /proc/self/status; "5" written to
// /proc/self/clear_refs resets VmHWM (Linux 4.0 and later).
#include "tests/support/peak_memory.h"

#include <fstream>
#include <string>

namespace kest::testing {
namespace {

// A "Name:   123 kB" line of /proc/self/status in bytes, or -1.
int64_t StatusBytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    return std::stoll(line.substr(name.size() + 1)) * 1024;
  }
  return -1;
}

}  // namespace

PeakMemoryGrowth::PeakMemoryGrowth() {
  std::ofstream("/proc/self/clear_refs") << "5";
  const int64_t resident = StatusBytes("VmRSS");
  const int64_t peak = StatusBytes("VmHWM");
  // Without the reset the peak may lie above the resident size: growth is
  // then counted from the higher of the two, so it never reads too high.
  start_ = peak > resident ? peak : resident;
}

int64_t PeakMemoryGrowth::Bytes() const {
  const int64_t peak = StatusBytes("VmHWM");
  if (peak < 0 || start_ < 0) return -1;
  return peak - start_;
}

}  // namespace kest::testing
