// The client side of the crash-dump library: starting the handler process
// for this process or attaching to a running one, and asking it for reports.
#ifndef KEST_PLATFORM_CRASHDUMP_CRASHPAD_CLIENT_H_
#define KEST_PLATFORM_CRASHDUMP_CRASHPAD_CLIENT_H_

#include <sys/types.h>
#include <ucontext.h>

#include <map>
#include <string>
#include <vector>

#include "platform/crashdump/file_path.h"

namespace crashpad {

class CrashpadClient {
 public:
  CrashpadClient() = default;
  CrashpadClient(const CrashpadClient&) = delete;
  CrashpadClient& operator=(const CrashpadClient&) = delete;
  // Leaves the handler running and this process registered with it: the
  // handler ends when the last of its clients is gone.
  ~CrashpadClient() = default;

  // Starts the handler executable for this process with the database,
  // metrics folder, upload URL, annotations ("--annotation=k=v", sorted),
  // extra arguments and attachments, registers with it and catches crash
  // signals from then on. Returns once the handler acknowledged the
  // registration (an asynchronous start is not offered: it waits as well).
  // With `restartable` a handler that died is started again with the same
  // arguments by the next dump request made outside a crash.
  bool StartHandler(const base::FilePath& handler,
                    const base::FilePath& database,
                    const base::FilePath& metrics_dir, const std::string& url,
                    const std::map<std::string, std::string>& annotations,
                    const std::vector<std::string>& arguments,
                    bool restartable, bool asynchronous_start,
                    const std::vector<base::FilePath>& attachments);

  // Registers with the handler already serving `pipe` ("\\.\pipe\...") and
  // catches crash signals from then on; false when nothing serves it.
  bool SetHandlerIPCPipe(const std::u16string& pipe);

  // Records `dll_path` and this handler's pipe in the process's
  // error-reporting registration block, where the error-reporting routine
  // finds the handler of a crashed process; false while no handler is
  // connected.
  bool RegisterWerModule(const std::u16string& dll_path);

  // Has the current handler of this process write a report of the calling
  // thread in `context`, without an exception, and returns once the handler
  // answered. Logs and returns without a handler.
  static void DumpWithoutCrash(const ucontext_t& context);

  // The pipe name of the handler in use; empty while none is connected.
  std::u16string GetHandlerIPCPipe() const { return ipc_pipe_; }

 private:
  // Takes the registered connection `fd` as this client's handler.
  bool Connect(int fd, const char* what);

  std::u16string ipc_pipe_;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CRASHPAD_CLIENT_H_
