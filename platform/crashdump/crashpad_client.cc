// The client's start of the handler process.
#include "platform/crashdump/crashpad_client.h"

#include "platform/crashdump/logging.h"

namespace crashpad {

bool CrashpadClient::StartHandler(
    const base::FilePath& handler, const base::FilePath& database,
    const base::FilePath& /*metrics_dir*/, const std::string& /*url*/,
    const std::map<std::string, std::string>& /*annotations*/,
    const std::vector<std::string>& /*arguments*/, bool /*restartable*/,
    bool /*asynchronous_start*/,
    const std::vector<base::FilePath>& /*attachments*/) {
  if (handler.empty() || database.empty()) {
    CRASHDUMP_LOG(Error) << "StartHandler: no handler or no database";
    return false;
  }
  CRASHDUMP_LOG(Error) << "StartHandler: the handler process is not available";
  return false;
}

bool CrashpadClient::RegisterWerModule(const std::u16string& /*dll_path*/) {
  // No start connects a handler yet (see StartHandler).
  CRASHDUMP_LOG(Error) << "RegisterWerModule: no handler connected";
  return false;
}

void CrashpadClient::DumpWithoutCrash(const ucontext_t& /*context*/) {
  CRASHDUMP_LOG(Error) << "DumpWithoutCrash: no handler connected";
}

}  // namespace crashpad
