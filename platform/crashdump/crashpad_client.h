// The client side of the crash-dump library: starting the handler process
// for this process and asking it for reports.
#ifndef KEST_PLATFORM_CRASHDUMP_CRASHPAD_CLIENT_H_
#define KEST_PLATFORM_CRASHDUMP_CRASHPAD_CLIENT_H_

#include <ucontext.h>

#include <map>
#include <string>
#include <vector>

#include "platform/crashdump/file_path.h"

namespace crashpad {

class CrashpadClient {
 public:
  // Starts the handler executable for this process with the database,
  // metrics folder, upload URL, annotations ("--annotation=k=v", sorted),
  // extra arguments and attachments, and connects to it. The handler
  // executable and its pipe protocol are not part of this build yet: every
  // start fails (after checking its arguments), and the caller reports it.
  bool StartHandler(const base::FilePath& handler,
                    const base::FilePath& database,
                    const base::FilePath& metrics_dir, const std::string& url,
                    const std::map<std::string, std::string>& annotations,
                    const std::vector<std::string>& arguments,
                    bool restartable, bool asynchronous_start,
                    const std::vector<base::FilePath>& attachments);

  // Registers the DLL at `dll_path` with Windows Error Reporting for this
  // process; false while no handler is connected.
  bool RegisterWerModule(const std::u16string& dll_path);

  // Has the handler write a report of this process as if it had crashed in
  // `context`, and returns. Without a connected handler (always, until the
  // handler process is built) it logs and does nothing.
  static void DumpWithoutCrash(const ucontext_t& context);

  // The pipe name of the handler in use; empty while none is connected.
  std::u16string GetHandlerIPCPipe() const { return ipc_pipe_; }

 private:
  std::u16string ipc_pipe_;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CRASHPAD_CLIENT_H_
