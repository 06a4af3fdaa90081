// kest_exec_hold: the first program of every launched child. It becomes the
// user it is given, reports on descriptor 3, waits on descriptor 4 until the
// launcher releases it and then executes the real program, so a child can be
// spawned cheaply (posix_spawn) and still be held before it runs.
// Arguments: UID GID GROUPS DIRECTORY PATH ARGV0 [ARG...], where UID is "-"
// to keep the identity, GROUPS a comma-separated list (may be empty) and
// DIRECTORY "-" to keep the current one.
#include <grp.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kStatusFd = 3;
constexpr int kReleaseFd = 4;

void Report(int stage, int error_number) {
  const int report[2] = {stage, error_number};
  [[maybe_unused]] ssize_t n = ::write(kStatusFd, report, sizeof report);
}

[[noreturn]] void Fail(int stage) {
  Report(stage, errno);
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return 127;
  if (std::strcmp(argv[1], "-") != 0) {
    std::vector<gid_t> groups;
    for (char* p = argv[3]; *p != 0;) {
      groups.push_back(static_cast<gid_t>(std::strtoul(p, &p, 10)));
      if (*p == ',') ++p;
    }
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setgid(static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10))) != 0 ||
        ::setuid(static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10))) != 0) {
      Fail(1);
    }
  }
  if (std::strcmp(argv[4], "-") != 0 && ::chdir(argv[4]) != 0) Fail(1);
  Report(0, 0);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(kReleaseFd, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(1);  // the thread handle went away before resuming
  ::close(kReleaseFd);
  ::fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);
  ::execv(argv[5], argv + 6);
  Fail(2);
}
