// The job guard process. It is forked from a multi-threaded holder, so it
// makes only system calls and uses fixed arrays: no allocation, no locks.
#include "platform/win32/job_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/win32/proc_text.h"

namespace kest::win32 {
namespace {

constexpr int kGuardSocket = 3;
constexpr int kMaxMembers = 1024;
constexpr int kMaxVictims = 8192;

struct Members {
  int pidfds[kMaxMembers];
  pid_t pids[kMaxMembers];
  pid_t groups[kMaxMembers];  // the member's group when it leads one, else 0
  int count = 0;
};

struct Victims {
  pid_t pids[kMaxVictims];
  int count = 0;
  bool Has(pid_t pid) const {
    for (int i = 0; i < count; ++i) {
      if (pids[i] == pid) return true;
    }
    return false;
  }
};

bool InGroups(const Members& members, pid_t group) {
  for (int i = 0; i < members.count; ++i) {
    if (members.groups[i] != 0 && members.groups[i] == group) return true;
  }
  return false;
}

// Parent and process group from /proc/<pid>/stat.
bool ReadStat(pid_t pid, pid_t* parent, pid_t* group) {
  char path[32];
  char text[1024];
  int at = 0;
  const char* prefix = "/proc/";
  for (const char* p = prefix; *p != 0; ++p) path[at++] = *p;
  char digits[16];
  int n = 0;
  for (pid_t v = pid; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) path[at++] = digits[--n];
  for (const char* p = "/stat"; *p != 0; ++p) path[at++] = *p;
  path[at] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = 0;
  return StatParentAndGroup(text, parent, group);
}

// One pass over /proc: stops every process whose parent is a victim or that
// is in a member's group and adds it. True when it found one.
bool StopDescendants(const Members& members, Victims* victims) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  bool found = false;
  alignas(8) char buffer[8192];
  long length;
  while ((length = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer)) > 0) {
    for (long offset = 0; offset < length;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      pid_t pid = 0;
      const char* name = entry->d_name;
      if (*name < '1' || *name > '9') continue;
      for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
      pid_t parent;
      pid_t group;
      if (*name != 0 || victims->Has(pid) || !ReadStat(pid, &parent, &group)) continue;
      if (!victims->Has(parent) && !InGroups(members, group)) continue;
      if (victims->count == kMaxVictims) break;
      ::kill(pid, SIGSTOP);
      victims->pids[victims->count++] = pid;
      found = true;
    }
  }
  ::close(proc);
  return found;
}

void KillEverything(const Members& members) {
  static Victims victims;  // too large for the guard's stack
  // A member's id cannot be reused while the guard holds its pidfd.
  for (int i = 0; i < members.count; ++i) {
    ::syscall(SYS_pidfd_send_signal, members.pidfds[i], SIGSTOP, nullptr, 0);
    victims.pids[victims.count++] = members.pids[i];
  }
  for (int round = 0; round < 64 && StopDescendants(members, &victims); ++round) {
  }
  for (int i = 0; i < members.count; ++i) {
    ::syscall(SYS_pidfd_send_signal, members.pidfds[i], SIGKILL, nullptr, 0);
  }
  for (int i = 0; i < victims.count; ++i) ::kill(victims.pids[i], SIGKILL);
  for (int i = 0; i < members.count; ++i) {
    if (members.groups[i] != 0) ::kill(-members.groups[i], SIGKILL);
  }
}

[[noreturn]] void RunGuard() {
  ::setsid();
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  static Members members;
  for (;;) {
    int32_t pid = 0;
    const ssize_t n = ::recv(kGuardSocket, &pid, sizeof pid, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof pid)) break;
    char verdict = 0;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0 && members.count < kMaxMembers) {
      const pid_t group = ::getpgid(pid);
      members.pidfds[members.count] = fd;
      members.groups[members.count] = group == pid ? group : 0;
      members.pids[members.count++] = pid;
      verdict = 1;
    } else if (fd >= 0) {
      ::close(fd);
    }
    [[maybe_unused]] ssize_t sent = ::send(kGuardSocket, &verdict, 1, MSG_NOSIGNAL);
  }
  KillEverything(members);
  ::_exit(0);
}

}  // namespace

bool StatParentAndGroup(const char* stat, pid_t* parent, pid_t* group) {
  constexpr long kMaxPid = 0x7FFFFFFF;
  // After the last ')', as the command name may hold any character.
  const char* close = nullptr;
  for (const char* p = stat; *p != 0; ++p) {
    if (*p == ')') close = p;
  }
  if (close == nullptr || close[1] == 0) return false;
  const char* p = close + 2;  // ") S ppid pgrp"
  while (*p != 0 && *p != ' ') ++p;
  long values[2] = {0, 0};
  for (long& value : values) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
      // Beyond any process id (and the range of pid_t).
      if (value > (kMaxPid - (*p - '0')) / 10) return false;
      value = value * 10 + (*p - '0');
    }
  }
  *parent = static_cast<pid_t>(values[0]);
  *group = static_cast<pid_t>(values[1]);
  return true;
}

std::unique_ptr<JobGuard> JobGuard::Start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return nullptr;
  }
  // Forked twice, so the guard is not our child (nothing of ours waits for
  // it, and it survives us).
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() != 0) ::_exit(0);
    if (::dup2(ends[1], kGuardSocket) != kGuardSocket) ::_exit(1);
    ::syscall(SYS_close_range, kGuardSocket + 1, ~0u, 0);
    RunGuard();
  }
  const int error = errno;
  ::close(ends[1]);
  if (middle < 0) {
    ::close(ends[0]);
    errno = error;
    return nullptr;
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unique_ptr<JobGuard>(new JobGuard(ends[0]));
}

JobGuard::~JobGuard() { ::close(socket_); }

bool JobGuard::Add(pid_t pid) {
  const int32_t member = pid;
  if (::send(socket_, &member, sizeof member, MSG_NOSIGNAL) != sizeof member) {
    return false;
  }
  char verdict = 0;
  ssize_t n;
  do {
    n = ::recv(socket_, &verdict, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 1 && verdict == 1;
}

}  // namespace kest::win32
