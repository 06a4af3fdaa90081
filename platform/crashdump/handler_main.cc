// The handler executable: serves one or more client processes' crash and
// dump requests on its pipe until the last of them is gone.
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/flags/reflection.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/handler_options.h"
#include "platform/crashdump/handler_server.h"
#include "platform/crashdump/logging.h"
#include "platform/win32/utf_conversion.h"

int main(int argc, char** argv) {
  crashpad::logging::LogToStandardError();
  // A client that goes away mid-answer must not end the handler.
  signal(SIGPIPE, SIG_IGN);
  crashpad::HandlerOptions options;
  std::string error;
  if (!crashpad::ParseHandlerOptions(std::vector<std::string>(argv + 1, argv + argc),
                                     &options, &error)) {
    CRASHDUMP_LOG(Error) << "crash handler: " << error;
    return 2;
  }
  // The uploads trust what the client's connections trust.
  if (!options.test_ca_file.empty()) {
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag("test_ca_file");
    std::string flag_error;
    if (flag == nullptr || !flag->ParseFrom(options.test_ca_file, &flag_error)) {
      CRASHDUMP_LOG(Error) << "crash handler: can't use the CA file: " << flag_error;
      return 2;
    }
  }
  std::optional<std::u16string> database_path = kest::win32::Utf8ToWide(options.database);
  std::unique_ptr<crashpad::CrashReportDatabase> database =
      database_path ? crashpad::CrashReportDatabase::Initialize(base::FilePath(*database_path))
                    : nullptr;
  if (database == nullptr) {
    CRASHDUMP_LOG(Error) << "crash handler: can't open the database " << options.database;
    return 1;
  }
  crashpad::HandlerServer server(std::move(options), std::move(database));
  if (!server.Listen()) {
    CRASHDUMP_LOG(Error) << "crash handler: can't listen on a pipe";
    return 1;
  }
  server.Run();
  return 0;
}
