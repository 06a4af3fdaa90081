// Child processes for tests: posix_spawn with pipes for both outputs.
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kest::testing {
namespace {

// Runs a program to its end and returns its two outputs and how it ended. RunSubprocess spawns it
// with one pipe per output, and ReadBoth drains both through a single poll loop until each closes,
// because reading them one after the other could deadlock once the child filled the other pipe.
// Only then is the child reaped and its status decoded. There is no time limit, so a program that
// never ends blocks the caller.
void ReadBoth(int out_fd, int err_fd, std::string* out, std::string* err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

SubprocessResult RunSubprocess(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> args;
  // The cast only satisfies the char* signature of posix_spawn.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  // Taken in a second pass, because growing env_texts could move the strings and leave earlier
  // pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Both write ends must be closed here, or ReadBoth would never see the end of either output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  SubprocessResult result;
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    // A failed spawn leaves exited false and signal 0, which tells it apart from a child killed by
    // a signal.
    result.stderr_text = "posix_spawn failed for " + argv[0];
    return result;
  }
  ReadBoth(out_pipe[0], err_pipe[0], &result.stdout_text, &result.stderr_text);
  int status = 0;
  // Retries when a signal interrupts the wait, so that status is filled in before it is decoded.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string BuiltProgramPath(const std::string& relative_path) {
  const char* root = std::getenv("KEST_TEST_BINARY_DIR");
  // The environment variable, when set, takes precedence over the compiled-in folder; an empty
  // value counts as set.
  std::string base = root != nullptr ? root : KEST_DEFAULT_BINARY_DIR;
  return base + "/" + relative_path;
}

}  // namespace kest::testing
