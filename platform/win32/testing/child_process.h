// Test fixture support: a child process running a program that waits on its
// standard input (cat), with a chosen environment and optionally as nobody.
// It runs its program once the constructor returns and ends when Finish()
// or the destructor closes its input.
#ifndef KEST_PLATFORM_WIN32_TESTING_CHILD_PROCESS_H_
#define KEST_PLATFORM_WIN32_TESTING_CHILD_PROCESS_H_

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kest::win32::testing {

class ChildProcess {
 public:
  struct Options {
    std::string program = "/bin/cat";
    std::vector<std::string> environment;
    bool as_nobody = false;  // needs root
  };

  explicit ChildProcess(const Options& options) {
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0 || ::pipe(input_) != 0) return;
    std::vector<char*> argv = {const_cast<char*>(options.program.c_str()),
                               nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : options.environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input_[0], 0);
      ::close(input_[1]);
      constexpr gid_t kNobody = 65534;
      if (options.as_nobody &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
           ::setuid(kNobody) != 0)) {
        ::_exit(126);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(input_[0]);
    ::close(exec_done[1]);
    // The close-on-exec end closes at exec (or at the child's exit).
    char byte;
    while (::read(exec_done[0], &byte, 1) > 0) {
    }
    ::close(exec_done[0]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    Finish();
    Reap();
  }

  pid_t pid() const { return pid_; }

  // Ends the program and waits until it has exited, leaving it unreaped.
  void Finish() {
    if (input_[1] >= 0) ::close(input_[1]);
    input_[1] = -1;
    siginfo_t info;
    if (pid_ > 0) ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);
  }

  void Reap() {
    Finish();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int input_[2] = {-1, -1};
  pid_t pid_ = -1;
};

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_CHILD_PROCESS_H_
