// The kest_services child process: posix_spawn with its standard output on a
// pipe that is read with poll, so that every wait is bounded.
#include "tests/support/services_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/time/clock.h"

// Starts a child whose standard output is a pipe, turns what it prints into lines, and answers
// queries from them. Start spawns the child and blocks in ParseStartUpLines until the ready line
// has been seen, by which time the ports and CA path are recorded. Reading goes through ReadFor,
// which appends complete lines to lines_ and sets fd_ to -1 at the end of output. Nothing reads in
// the background, so new output is noticed only when Lines, CountLines, WaitForLines or Stop is
// called.
extern char** environ;

namespace kest::testing {
namespace {

constexpr absl::string_view kPrefix = "kest_services: ";

// The port of a line "...https://localhost:<port>/...".
int PortOf(absl::string_view line) {
  constexpr absl::string_view kHost = "https://localhost:";
  const size_t at = line.find(kHost);
  if (at == absl::string_view::npos) return -1;
  absl::string_view rest = line.substr(at + kHost.size());
  rest = rest.substr(0, rest.find('/'));
  int port = -1;
  return absl::SimpleAtoi(rest, &port) ? port : -1;
}

}  // namespace

std::unique_ptr<ServicesProcess> ServicesProcess::Start(
    const std::string& program, const std::string& flag_file,
    const std::string& cert_dir, std::string* error,
    const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {program, "--config_port=0",
                                   "--eventlog_port=0", "--crash_port=0",
                                   "--cert_dir=" + cert_dir,
                                   "--log_wait_ms=0"};
  if (!flag_file.empty()) args.push_back("--flag_file=" + flag_file);
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The pointers refer to the strings in args, so args must be complete before this loop and
  // outlive the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec drops both original descriptors in the child, which keeps only the dup2 copy as
  // its standard output.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe2 failed";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  // The parent's environment, so that sanitizer settings reach the child.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the pipe would never report end of output, even after the
  // child exited.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    *error = "cannot start " + program;
    return nullptr;
  }
  // The object now owns the pid and read end, so a failed start-up below also kills and reaps the
  // child through the destructor.
  std::unique_ptr<ServicesProcess> process(new ServicesProcess(pid, fds[0]));
  if (!process->ParseStartUpLines(error)) return nullptr;
  return process;
}

ServicesProcess::~ServicesProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool ServicesProcess::ParseStartUpLines(std::string* error) {
  const absl::Time deadline = absl::Now() + absl::Seconds(60);
  const std::string ready = std::string(kPrefix) + "ready";
  // Kept across reads, so each line is examined once even when one read delivers several.
  size_t seen = 0;
  while (true) {
    for (; seen < lines_.size(); ++seen) {
      const std::string& line = lines_[seen];
      if (line == ready) {
        // The crash port is not required here and may still be -1 after a successful start.
        if (config_port_ > 0 && eventlog_port_ > 0) return true;
        *error = "kest_services printed no port before \"ready\"";
        return false;
      }
      if (absl::StartsWith(line, "kest_services: CA certificate ")) {
        ca_file_ = line.substr(line.rfind(' ') + 1);
      } else if (absl::StartsWith(line, "kest_services: configuration")) {
        config_port_ = PortOf(line);
      } else if (absl::StartsWith(line, "kest_services: event-logging")) {
        eventlog_port_ = PortOf(line);
      } else if (absl::StartsWith(line, "kest_services: crash-report")) {
        crash_port_ = PortOf(line);
      }
    }
    const absl::Duration left = deadline - absl::Now();
    if (left <= absl::ZeroDuration() || !ReadFor(left)) break;
  }
  *error = "kest_services did not become ready";
  return false;
}

bool ServicesProcess::ReadFor(absl::Duration timeout) {
  if (fd_ < 0) return false;
  const absl::Time deadline = absl::Now() + timeout;
  char buffer[4096];
  while (true) {
    // Recomputed on every pass so that an interrupted poll does not extend the wait. Clamped at 0
    // because poll takes a negative timeout as endless.
    const int64_t left_ms =
        std::max<int64_t>(0, absl::ToInt64Milliseconds(deadline - absl::Now()));
    struct pollfd poll_fd = {fd_, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (0) returns true because the output is still open; a poll error returns false.
    if (ready <= 0) return ready == 0;
    const ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    partial_.append(buffer, static_cast<size_t>(n));
    size_t end;
    // A read can end in mid-line: "a\nb" yields the line "a" and leaves "b" in partial_ until its
    // newline arrives.
    while ((end = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    // Return once something arrived, so that the caller can look at it.
    return true;
  }
}

std::vector<std::string> ServicesProcess::Lines() {
  // Each read takes what one poll offers; stop once nothing is waiting.
  while (fd_ >= 0) {
    struct pollfd poll_fd = {fd_, POLLIN, 0};
    if (poll(&poll_fd, 1, 0) <= 0) break;
    ReadFor(absl::ZeroDuration());
  }
  return lines_;
}

int ServicesProcess::CountLines(absl::string_view prefix) {
  const std::vector<std::string> lines = Lines();
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(),
      [&](const std::string& line) { return absl::StartsWith(line, prefix); }));
}

bool ServicesProcess::WaitForLines(absl::string_view prefix, int count,
                                   absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  while (CountLines(prefix) < count) {
    const absl::Duration left = deadline - absl::Now();
    if (left <= absl::ZeroDuration() || !ReadFor(left)) {
      // Counts once more, since lines may have arrived between the last count and the deadline.
      return CountLines(prefix) >= count;
    }
  }
  return true;
}

bool ServicesProcess::Stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  const absl::Time deadline = absl::Now() + absl::Seconds(30);
  // Draining before waitpid keeps a child that is still writing from blocking on a full pipe. The
  // loop normally ends when the child's exit closes the pipe.
  while (fd_ >= 0 && absl::Now() < deadline) {
    ReadFor(deadline - absl::Now());
  }
  // Output still open at the deadline means the child may not have exited; the kill keeps waitpid
  // from blocking without limit.
  if (fd_ >= 0) kill(pid_, SIGKILL);
  int status = 0;
  const pid_t waited = waitpid(pid_, &status, 0);
  // Marks the child as reaped, so the destructor signals no reused pid and a second Stop returns
  // false.
  pid_ = -1;
  return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kest::testing
