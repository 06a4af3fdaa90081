// CreateProcessW and CreateProcessAsUserW: the child is spawned
// (posix_spawn, in a process group of its own) as kest_exec_hold, the program
// beside this library that switches to the user, reports, waits to be
// released and then executes the real program.
#include "platform/win32/process_launch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_split.h"
#include "platform/win32/command_line.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/launched_process.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

// Turns a Win32 launch request into a Linux child that is held until it may run. The arguments are
// first converted into a plan of UTF-8 strings and a resolved program path; the helper is then
// spawned with two pipes. It reports on the status pipe when its setup is done and waits on the
// release pipe, which is written either at once or, for a suspended launch, by ResumeThread. The
// caller gets a process handle backed by a pidfd and a thread handle that owns the release pipe.
// Show-window values are kept in a separate table by process id.
extern char** environ;

#ifndef ERROR_NO_SUCH_USER
#define ERROR_NO_SUCH_USER 1317L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

namespace kest::win32 {
namespace {

// Who the child becomes; absent for the caller's own identity.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// The argv/envp/path of one exec, owning its strings.
struct ExecPlan {
  // The file to execute, kept apart from arguments.front(): with an explicit application the two
  // can differ.
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::optional<std::string> directory;
  std::optional<Identity> identity;
};

// The pointers lead into the given strings, so the vector must stay alive and unchanged while they
// are used. The null at the end is what exec expects of argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Constant initialization makes the mutex usable even from constructors that run before main.
absl::Mutex show_window_mutex(absl::kConstInit);
absl::flat_hash_map<DWORD, int>& ShowWindowByProcess()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(show_window_mutex) {
  static auto* map = new absl::flat_hash_map<DWORD, int>();
  return *map;
}

// Its false converts to FALSE, so functions that return BOOL can set the error and return in one
// statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// "NAME=value" strings of a block that ends with an empty string.
std::optional<std::vector<std::string>> EnvironmentFromBlock(const void* block,
                                                             bool unicode) {
  std::vector<std::string> entries;
  if (unicode) {
    for (const WCHAR* p = static_cast<const WCHAR*>(block); *p != 0;) {
      // The view ends at the entry's terminator and the step of size + 1 goes past it. In "A=1",
      // "B=2", "" the third stop finds a zero and ends the loop. One entry that cannot be
      // converted fails the whole block.
      std::u16string_view entry(p);
      std::optional<std::string> utf8 = WideToUtf8(entry);
      if (!utf8) return std::nullopt;
      entries.push_back(std::move(*utf8));
      p += entry.size() + 1;
    }
  } else {
    for (const char* p = static_cast<const char*>(block); *p != 0;) {
      entries.emplace_back(p);
      p += entries.back().size() + 1;
    }
  }
  return entries;
}

// The first PATH entry counts, and substr(5) drops "PATH=". The fallback applies only when there
// is no such entry; an empty PATH stays empty and finds nothing.
std::string PathOf(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

// The program to run, or a Win32 error. A bare name is searched on PATH
// only: an empty PATH element (the current directory) is skipped.
std::optional<std::string> ResolveProgram(const std::string& name,
                                          const std::string& path,
                                          DWORD* error) {
  auto usable = [error](const std::string& candidate) {
    struct stat info;
    // Directories are ruled out explicitly because they usually have execute permission too and
    // would pass the next check.
    if (::stat(candidate.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
      *error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    // access tests the calling process's real user, not the user the child will become, so the
    // later exec can still be refused; that failure comes back through the status pipe.
    if (::access(candidate.c_str(), X_OK) != 0) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    return true;
  };
  // A name with a slash is used as it stands and never searched for on PATH.
  if (name.find('/') != std::string::npos) {
    if (usable(name)) return name;
    return std::nullopt;
  }
  // Relative folders are skipped like empty ones. A candidate that cannot be used only moves the
  // search on, so a file found without execute permission still ends as ERROR_FILE_NOT_FOUND.
  for (absl::string_view folder : absl::StrSplit(path, ':')) {
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = std::string(folder) + "/" + name;
    if (usable(candidate)) return candidate;
  }
  *error = ERROR_FILE_NOT_FOUND;
  return std::nullopt;
}

// Fills `plan` from the Win32 arguments, or returns the Win32 error.
DWORD PlanLaunch(LPCWSTR application, LPWSTR command_line, DWORD flags,
                 LPVOID environment, LPCWSTR directory, ExecPlan* plan) {
  // Required even when an application is given, because argv is built from the command line alone.
  if (command_line == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string_view line(command_line);
  if (line.size() >= kMaxCommandLineLength) return ERROR_FILENAME_EXCED_RANGE;
  std::optional<std::vector<std::u16string>> words = SplitCommandLine(line);
  if (!words) return ERROR_INVALID_PARAMETER;
  for (const std::u16string& word : *words) {
    std::optional<std::string> utf8 = WideToUtf8(word);
    // An argv entry ends at its first NUL, so a word containing one would reach the program cut
    // short.
    if (!utf8 || utf8->find('\0') != std::string::npos) {
      return ERROR_INVALID_PARAMETER;
    }
    plan->arguments.push_back(std::move(*utf8));
  }
  // Without a block the child gets a copy of the caller's environment, also when it will run as
  // another user.
  if (environment == nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      plan->environment.emplace_back(*entry);
    }
  } else {
    std::optional<std::vector<std::string>> entries = EnvironmentFromBlock(
        environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0);
    if (!entries) return ERROR_INVALID_PARAMETER;
    plan->environment = std::move(*entries);
  }
  if (directory != nullptr) {
    std::optional<std::string> utf8 = WideToUtf8(directory);
    if (!utf8) return ERROR_INVALID_PARAMETER;
    plan->directory = std::move(*utf8);
  }
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> path;
  if (application != nullptr) {
    std::optional<std::string> name = WideToUtf8(application);
    if (!name || name->empty()) return ERROR_INVALID_PARAMETER;
    // An application name is never searched for: "tool" becomes "./tool", and the slash keeps
    // ResolveProgram away from the empty path.
    path = ResolveProgram(name->find('/') == std::string::npos ? "./" + *name
                                                              : *name,
                          "", &error);
  } else {
    // The search uses the PATH the child will have, so an environment block passed by the caller
    // also decides which program is found.
    path = ResolveProgram(plan->arguments.front(), PathOf(plan->environment),
                          &error);
  }
  if (!path) return error;
  plan->path = std::move(*path);
  return ERROR_SUCCESS;
}

// What the child reports on its status pipe before waiting to be released.
struct ChildReport {
  int stage;  // 0 ready (held), 1 setup failed, 2 exec failed
  int error_number;
};

// kest_exec_hold beside this library.
const std::string& HoldProgram() {
  static const std::string* path = [] {
    Dl_info info{};
    std::string folder = ".";
    // dladdr finds the library file that contains this code: a library at /opt/lib/a.so gives
    // /opt/lib/kest_exec_hold. If it fails, the current folder is used.
    if (::dladdr(reinterpret_cast<void*>(&CreateProcessW), &info) != 0 &&
        info.dli_fname != nullptr) {
      folder = info.dli_fname;
      folder = folder.substr(0, folder.rfind('/'));
    }
    return new std::string(folder + "/kest_exec_hold");
  }();
  return *path;
}

// The trampoline's arguments: identity, folder, program, then argv.
std::vector<std::string> HoldArguments(const ExecPlan& plan) {
  // The helper reads its arguments by position, so absent values need placeholders. Running
  // /usr/bin/cat as uid 1000 with groups 1000 and 27 gives: kest_exec_hold 1000 1000 1000,27 -
  // /usr/bin/cat cat.
  std::vector<std::string> words = {"kest_exec_hold"};
  if (plan.identity) {
    std::string groups;
    for (gid_t group : plan.identity->groups) {
      groups += (groups.empty() ? "" : ",") + std::to_string(group);
    }
    words.insert(words.end(), {std::to_string(plan.identity->uid),
                               std::to_string(plan.identity->gid), groups});
  } else {
    words.insert(words.end(), {"-", "-", ""});
  }
  words.push_back(plan.directory.value_or("-"));
  words.push_back(plan.path);
  words.insert(words.end(), plan.arguments.begin(), plan.arguments.end());
  return words;
}

// Spawns the held child with the status pipe's write end as descriptor 3 and
// the release pipe's read end as 4; its pid or -1 with errno.
pid_t SpawnHeld(const ExecPlan& plan, int status_fd, int release_fd) {
  std::vector<std::string> words = HoldArguments(plan);
  std::vector<char*> argv = Pointers(words);
  // Copied because the plan is const and envp needs writable pointers. Like words, the copy must
  // live until posix_spawn returns.
  std::vector<std::string> environment = plan.environment;
  std::vector<char*> envp = Pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but a descriptor made by dup2 is not, so 3 and 4 survive into the
  // helper while the originals close.
  posix_spawn_file_actions_adddup2(&actions, status_fd, 3);
  posix_spawn_file_actions_adddup2(&actions, release_fd, 4);
  posix_spawnattr_init(&attributes);
  // The empty mask keeps signals blocked in the calling thread from staying blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 makes the child the leader of a new group, so signals sent to the caller's group, such
  // as Ctrl-C at a terminal, do not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, HoldProgram().c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno; it is stored only after the cleanup
  // calls, which could change errno.
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

bool ReadReport(int fd, ChildReport* report) {
  ssize_t n;
  do {
    n = ::read(fd, report, sizeof *report);
  } while (n < 0 && errno == EINTR);
  // True only for a complete report. The pipe closing without one gives 0 bytes and false, which
  // after the release is the sign of success.
  return n == static_cast<ssize_t>(sizeof *report);
}

BOOL Launch(ExecPlan plan, uid_t uid, DWORD flags, LPSTARTUPINFOW startup,
            LPPROCESS_INFORMATION information) {
  int status[2];
  int release[2];
  // Close-on-exec keeps these ends out of other children. A stray copy of the status pipe's write
  // end would delay the end of file awaited below.
  if (::pipe2(status, O_CLOEXEC) != 0) return Fail(Win32ErrorFromErrno(errno));
  if (::pipe2(release, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(status[0]);
    ::close(status[1]);
    return Fail(Win32ErrorFromErrno(error));
  }
  const pid_t pid = SpawnHeld(plan, status[1], release[0]);
  // Saved because the closes that follow may change errno. They are needed: while the parent holds
  // the status pipe's write end, a child that dies silently would leave the read waiting forever.
  const int spawn_error = errno;
  ::close(status[1]);
  ::close(release[0]);
  ChildReport report{};
  if (pid < 0 || !ReadReport(status[0], &report) || report.stage != 0) {
    ::close(status[0]);
    ::close(release[1]);
    if (pid < 0) return Fail(Win32ErrorFromErrno(spawn_error));
    ::waitpid(pid, nullptr, 0);
    // EPERM during setup means the child could not take on the requested identity, so it gets the
    // Win32 privilege error.
    return Fail(report.error_number == EPERM ? ERROR_PRIVILEGE_NOT_HELD
                                             : Win32ErrorFromErrno(report.error_number));
  }
  // The child has not been reaped yet, so its pid cannot have been reused and the pidfd surely
  // refers to it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The thread object now owns the release pipe's write end, so the returns below do not close it.
  // Linux gives the main thread the same id as its process, hence the one pid for both.
  auto thread = std::make_shared<LaunchedThread>(pid, release[1]);
  // A suspended launch returns with the program not yet executed, so only failures up to that
  // point are reported here.
  if ((flags & CREATE_SUSPENDED) == 0) {
    thread->Release();
    // The status pipe closes on exec, or carries exec's failure.
    if (ReadReport(status[0], &report)) {
      ::close(status[0]);
      ::waitpid(pid, nullptr, 0);
      if (pidfd >= 0) ::close(pidfd);
      return Fail(Win32ErrorFromErrno(report.error_number));
    }
  }
  ::close(status[0]);
  // Without a pidfd there can be no process object, so the child is killed and reaped instead of
  // running on without a handle.
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Fail(Win32ErrorFromErrno(error));
  }
  if ((startup->dwFlags & STARTF_USESHOWWINDOW) != 0) {
    absl::MutexLock lock(&show_window_mutex);
    ShowWindowByProcess()[static_cast<DWORD>(pid)] = startup->wShowWindow;
  }
  information->hProcess = Insert(std::make_shared<LaunchedProcess>(pid, uid, pidfd));
  information->hThread = Insert(std::move(thread));
  information->dwProcessId = static_cast<DWORD>(pid);
  information->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL CreateProcessFor(std::optional<Identity> identity, LPCWSTR application,
                      LPWSTR command_line, DWORD flags, LPVOID environment,
                      LPCWSTR directory, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION information) {
  if (startup == nullptr || information == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ExecPlan plan;
  const DWORD error = PlanLaunch(application, command_line, flags, environment,
                                 directory, &plan);
  if (error != ERROR_SUCCESS) return Fail(error);
  // Read before the identity is moved into the plan on the next line.
  const uid_t uid = identity ? identity->uid : ::geteuid();
  plan.identity = std::move(identity);
  return Launch(std::move(plan), uid, flags, startup, information);
}

}  // namespace

// If the thread was never released, closing the pipe ends the child's wait with an end of file
// instead of the go byte.
LaunchedThread::~LaunchedThread() {
  absl::MutexLock lock(&mutex_);
  if (release_fd_ >= 0) ::close(release_fd_);
}

// Only the first call writes the byte and returns true. The descriptor is set to -1 under the
// mutex, so two threads cannot both release the child or close the pipe twice.
bool LaunchedThread::Release() {
  absl::MutexLock lock(&mutex_);
  if (release_fd_ < 0) return false;
  const char go = 1;
  [[maybe_unused]] ssize_t n = ::write(release_fd_, &go, 1);
  ::close(release_fd_);
  release_fd_ = -1;
  return true;
}

}  // namespace kest::win32

// The unnamed parameters, the two security attributes and the inherit flag, have no effect.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION process_information) {
  return kest::win32::CreateProcessFor(std::nullopt, application, command_line,
                                       creation_flags, environment,
                                       current_directory, startup_info,
                                       process_information);
}

BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application,
                          LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags,
                          LPVOID environment, LPCWSTR current_directory,
                          LPSTARTUPINFOW startup_info,
                          LPPROCESS_INFORMATION process_information) {
  using namespace kest::win32;
  std::shared_ptr<TokenObject> object = Lookup<TokenObject>(token);
  if (object == nullptr) return FALSE;
  std::optional<Identity> identity;
  // A token of the caller's own user needs no switch, so the identity stays absent and the launch
  // works without root.
  if (object->uid() != ::geteuid()) {
    if (::geteuid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the user does not exist and shows it only by a null result,
    // so both are checked.
    if (::getpwuid_r(object->uid(), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
      return Fail(ERROR_NO_SUCH_USER);
    }
    int count = 64;
    std::vector<gid_t> groups(count);
    // When the list is too small, getgrouplist fails and sets count to the number needed: for 70
    // groups the first call leaves 70 and the second one fills the enlarged list.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
      groups.resize(count);
      ::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count);
    }
    // Cuts the list to the groups really found. With 3 groups, the other 61 entries would still be
    // 0 and would put the child into root's group.
    groups.resize(count);
    identity = Identity{object->uid(), entry.pw_gid, std::move(groups)};
  }
  return CreateProcessFor(std::move(identity), application, command_line,
                          creation_flags, environment, current_directory,
                          startup_info, process_information);
}

// Returns the previous suspend count as Win32 does: 1 if this call released the child, 0 if it was
// already running, and the DWORD form of -1 for a bad handle.
DWORD ResumeThread(HANDLE thread) {
  using namespace kest::win32;
  std::shared_ptr<LaunchedThread> object = Lookup<LaunchedThread>(thread);
  if (object == nullptr) return static_cast<DWORD>(-1);
  return object->Release() ? 1 : 0;
}

// The exit code is ignored: the process dies of SIGKILL, so its exit code later reads as 9.
BOOL TerminateProcess(HANDLE process, UINT /*exit_code*/) {
  using namespace kest::win32;
  std::shared_ptr<ProcessObject> object = Lookup<ProcessObject>(process);
  if (object == nullptr) return FALSE;
  auto launched = std::dynamic_pointer_cast<LaunchedProcess>(object);
  // A process launched here lends its own pidfd, which must stay open; for another process a
  // temporary one is opened and closed again after the signal.
  int pidfd = launched ? launched->pidfd()
                       : static_cast<int>(::syscall(SYS_pidfd_open, object->pid(), 0));
  if (pidfd < 0) return Fail(ERROR_ACCESS_DENIED);
  const long sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  const int error = errno;
  if (!launched) ::close(pidfd);
  // ESRCH means the process has already ended, which is reported as access denied, as Win32 does
  // for a terminated process.
  if (sent != 0) return Fail(error == ESRCH ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(error));
  return TRUE;
}

extern "C" int kest_RecordedShowWindow(DWORD process_id) {
  using namespace kest::win32;
  absl::MutexLock lock(&show_window_mutex);
  auto it = ShowWindowByProcess().find(process_id);
  // -1 means that no show-window value was recorded for this process id.
  return it == ShowWindowByProcess().end() ? -1 : it->second;
}
