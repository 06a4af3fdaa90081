// Test support for runs with the real handler executable: child processes,
// the handler's process id, waiting for it to end, and the reports it wrote.
#ifndef KEST_TESTS_CRASH_HANDLER_PROCESS_H_
#define KEST_TESTS_CRASH_HANDLER_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/testing/minidump_reader.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/utf_conversion.h"

namespace kest::testing {

// Runs `body` in a forked child whose standard error goes to `log_path`;
// the child's wait status.
inline int RunChild(const std::function<int()>& body, const std::string& log_path,
                    pid_t* child = nullptr) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 2);
    _exit(body());
  }
  if (child != nullptr) {
    *child = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

inline int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The handler's process id, from its pipe name "\\.\pipe\crashpad_<pid>_...".
inline pid_t HandlerPidFromPipe(const std::string& pipe) {
  const std::string marker = "crashpad_";
  const size_t at = pipe.find(marker);
  if (at == std::string::npos) return 0;
  return static_cast<pid_t>(std::atoi(pipe.c_str() + at + marker.size()));
}

// Whether `pid` ends within `timeout_ms` (a process of any parent); reaps it
// when it is this process's child.
inline bool WaitForProcessEnd(pid_t pid, int timeout_ms) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;  // gone already
  pollfd wait = {pidfd, POLLIN, 0};
  const bool ended = poll(&wait, 1, timeout_ms) == 1;
  close(pidfd);
  if (ended) waitpid(pid, nullptr, WNOHANG);
  return ended;
}

// Ends a handler that outlived its test, so the suite goes on; the test
// fails on it already.
inline void KillIfRunning(pid_t pid) {
  if (pid > 0 && kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    WaitForProcessEnd(pid, 10000);
  }
}

// The processes whose parent is `parent`, from /proc.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return children;
}

struct StoredReport {
  crashpad::CrashReportDatabase::Report report;
  crashpad::testing::MinidumpFile dump;
  std::string error;  // the reader's, when the dump did not parse
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The pending (or completed) reports of the database in `folder`, each with
// its parsed minidump.
inline std::vector<StoredReport> ReadReports(const std::string& folder, bool pending) {
  std::vector<StoredReport> result;
  auto database = crashpad::CrashReportDatabase::InitializeWithoutCreating(
      base::FilePath(*kest::win32::Utf8ToWide(folder)));
  if (database == nullptr) return result;
  std::vector<crashpad::CrashReportDatabase::Report> reports;
  if (pending) {
    database->GetPendingReports(&reports);
  } else {
    database->GetCompletedReports(&reports);
  }
  for (const auto& report : reports) {
    StoredReport stored;
    stored.report = report;
    std::optional<std::string> path =
        kest::win32::ToPosixPath(report.file_path.value().c_str());
    if (!path || !crashpad::testing::ReadMinidump(ReadWholeFile(*path), &stored.dump,
                                                  &stored.error)) {
      if (stored.error.empty()) stored.error = "unreadable report file";
    }
    result.push_back(std::move(stored));
  }
  return result;
}

}  // namespace kest::testing

#endif  // KEST_TESTS_CRASH_HANDLER_PROCESS_H_
