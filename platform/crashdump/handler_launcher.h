// Starting the handler executable and registering with a handler: the
// client's side of the handler's start and of an attach.
#ifndef KEST_PLATFORM_CRASHDUMP_HANDLER_LAUNCHER_H_
#define KEST_PLATFORM_CRASHDUMP_HANDLER_LAUNCHER_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/crashdump/file_path.h"

namespace crashpad {

// The handler's command line after its program name: "--database=",
// "--metrics-dir=" and "--url=" (the last two only when not empty), one
// "--annotation=k=v" per annotation in key order, the extra arguments as
// given, then one "--attachment=" per attachment. Paths go in UTF-8 in
// their Win32 form; false when one is not valid UTF-16.
bool BuildHandlerArguments(const base::FilePath& database,
                           const base::FilePath& metrics_dir, const std::string& url,
                           const std::map<std::string, std::string>& annotations,
                           const std::vector<std::string>& arguments,
                           const std::vector<base::FilePath>& attachments,
                           std::vector<std::string>* command_line);

// Spawns the handler at `handler` with `command_line` and
// "--initial-client-fd=3"; descriptor 3 of the handler is the other end of
// the connection returned in `*fd`, and no other descriptor of this process
// reaches it. False when the path cannot be mapped or the spawn fails.
bool LaunchHandler(const base::FilePath& handler,
                   const std::vector<std::string>& command_line, pid_t* pid, int* fd);

// Registers this process on the connection `fd` and waits for the handler's
// acknowledgement; false when it does not come in time or is malformed.
bool RegisterWithHandler(int fd, std::u16string* pipe_name, pid_t* handler_pid);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_HANDLER_LAUNCHER_H_
