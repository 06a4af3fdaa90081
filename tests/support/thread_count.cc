// Counts the process's live threads from /proc/self/task.
#include "tests/support/thread_count.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kest::testing {

int ThreadCount() {
  // A sanitizer runtime starts a background thread at the first thread
  // creation: start and join one first, so that it is counted from the start.
  static const bool warmed_up = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed_up;
  // The kernel's "exiting" task flag.
  constexpr unsigned long kPfExiting = 0x4;
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name +
                       "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // already gone
    // After the command name in parentheses: state, ppid, pgrp, session,
    // tty_nr, tpgid, flags.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string skipped;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i) fields >> skipped;
    fields >> flags;
    if ((flags & kPfExiting) == 0) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace kest::testing
