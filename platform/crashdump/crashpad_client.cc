// The client's start of and attach to a handler process, and its dumps.
#include "platform/crashdump/crashpad_client.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/flags/reflection.h"
#include "absl/synchronization/mutex.h"
#include "platform/crashdump/crash_signals.h"
#include "platform/crashdump/dump_sender.h"
#include "platform/crashdump/handler_launcher.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/wer_registration.h"
#include "platform/win32/utf_conversion.h"

namespace crashpad {
namespace {

// What a restartable start needs to start its handler again.
struct RestartPlan {
  base::FilePath handler;
  std::vector<std::string> command_line;
  pid_t pid = 0;
};

absl::Mutex g_restart_mutex;
std::unique_ptr<RestartPlan> g_restart ABSL_GUARDED_BY(g_restart_mutex);

std::string ForLog(const std::u16string& text) {
  return kest::win32::WideToUtf8(text).value_or("[failed]");
}

// The handler's uploads trust the test CA this process's connections trust,
// when one is set (never in a deployment: its default is empty).
void AppendTestCaFile(std::vector<std::string>* command_line) {
  const absl::CommandLineFlag* flag = absl::FindCommandLineFlag("test_ca_file");
  if (flag == nullptr) return;
  const std::string path = flag->CurrentValue();
  if (!path.empty()) command_line->push_back("--test-ca-file=" + path);
}

// Starts the handler of `plan` and makes it current; false on failure.
bool StartAndRegister(const base::FilePath& handler,
                      const std::vector<std::string>& command_line,
                      std::u16string* pipe_name, pid_t* pid) {
  int fd = -1;
  if (!LaunchHandler(handler, command_line, pid, &fd)) {
    CRASHDUMP_LOG(Error) << "StartHandler: can't start " << ForLog(handler.value());
    return false;
  }
  pid_t handler_pid = 0;
  HandlerAddress address;
  if (!RegisterWithHandler(fd, pipe_name, &handler_pid) ||
      !MakeHandlerAddress(*pipe_name, &address)) {
    CRASHDUMP_LOG(Error) << "StartHandler: the handler did not acknowledge";
    close(fd);
    // It exits once its only client is gone; reap it then.
    waitpid(*pid, nullptr, 0);
    return false;
  }
  // The connection stays open for the life of this process: it keeps this
  // process counted among the handler's clients.
  SetCurrentHandler(address);
  InstallCrashSignalHandlers();
  return true;
}

// Starts the handler again when a restartable one has exited.
bool RestartHandlerIfGone() {
  absl::MutexLock lock(&g_restart_mutex);
  if (g_restart == nullptr) return false;
  // Ours to reap; one that someone else reaped is gone as well.
  const pid_t reaped = waitpid(g_restart->pid, nullptr, WNOHANG);
  if (reaped != g_restart->pid && !(reaped < 0 && errno == ECHILD)) return false;
  std::u16string pipe_name;
  pid_t pid = 0;
  if (!StartAndRegister(g_restart->handler, g_restart->command_line, &pipe_name, &pid)) {
    g_restart.reset();
    return false;
  }
  CRASHDUMP_LOG(Info) << "Restarted the crash handler at " << ForLog(pipe_name);
  g_restart->pid = pid;
  SetWerRegistrationPipe(pipe_name);
  return true;
}

}  // namespace

bool CrashpadClient::StartHandler(
    const base::FilePath& handler, const base::FilePath& database,
    const base::FilePath& metrics_dir, const std::string& url,
    const std::map<std::string, std::string>& annotations,
    const std::vector<std::string>& arguments, bool restartable,
    bool /*asynchronous_start*/, const std::vector<base::FilePath>& attachments) {
  if (handler.empty() || database.empty()) {
    CRASHDUMP_LOG(Error) << "StartHandler: no handler or no database";
    return false;
  }
  std::vector<std::string> command_line;
  if (!BuildHandlerArguments(database, metrics_dir, url, annotations, arguments,
                             attachments, &command_line)) {
    CRASHDUMP_LOG(Error) << "StartHandler: a path is not valid text";
    return false;
  }
  AppendTestCaFile(&command_line);
  std::u16string pipe_name;
  pid_t pid = 0;
  if (!StartAndRegister(handler, command_line, &pipe_name, &pid)) return false;
  ipc_pipe_ = pipe_name;
  absl::MutexLock lock(&g_restart_mutex);
  if (restartable) {
    g_restart = std::make_unique<RestartPlan>(RestartPlan{handler, command_line, pid});
  } else {
    g_restart.reset();
  }
  return true;
}

bool CrashpadClient::SetHandlerIPCPipe(const std::u16string& pipe) {
  HandlerAddress address;
  if (!MakeHandlerAddress(pipe, &address)) {
    CRASHDUMP_LOG(Error) << "SetHandlerIPCPipe: invalid pipe name " << ForLog(pipe);
    return false;
  }
  const int fd = ConnectToHandler(address);
  std::u16string served_name;
  pid_t handler_pid = 0;
  if (fd < 0 || !RegisterWithHandler(fd, &served_name, &handler_pid)) {
    CRASHDUMP_LOG(Error) << "SetHandlerIPCPipe: no handler at " << ForLog(pipe);
    if (fd >= 0) close(fd);
    return false;
  }
  // Kept open for the life of this process, as after a start.
  SetCurrentHandler(address);
  InstallCrashSignalHandlers();
  ipc_pipe_ = pipe;
  absl::MutexLock lock(&g_restart_mutex);
  g_restart.reset();  // an attached handler is not ours to start again
  return true;
}

bool CrashpadClient::RegisterWerModule(const std::u16string& dll_path) {
  if (ipc_pipe_.empty()) {
    CRASHDUMP_LOG(Error) << "RegisterWerModule: no handler connected";
    return false;
  }
  if (!RegisterWerModuleBlock(dll_path, ipc_pipe_)) {
    CRASHDUMP_LOG(Error) << "RegisterWerModule: invalid path or pipe name";
    return false;
  }
  return true;
}

void CrashpadClient::DumpWithoutCrash(const ucontext_t& context) {
  if (!HasCurrentHandler()) {
    CRASHDUMP_LOG(Error) << "DumpWithoutCrash: no handler connected";
    return;
  }
  if (DumpCurrentThread(context) == protocol::DumpResult::kWritten) return;
  if (RestartHandlerIfGone() &&
      DumpCurrentThread(context) == protocol::DumpResult::kWritten) {
    return;
  }
  CRASHDUMP_LOG(Error) << "DumpWithoutCrash: the handler wrote no report";
}

}  // namespace crashpad
