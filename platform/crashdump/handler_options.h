// The handler executable's command line.
#ifndef KEST_PLATFORM_CRASHDUMP_HANDLER_OPTIONS_H_
#define KEST_PLATFORM_CRASHDUMP_HANDLER_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

namespace crashpad {

struct HandlerOptions {
  std::string database;     // Win32 form, UTF-8
  std::string metrics_dir;  // kept for the command line's sake; unused
  std::string url;          // empty: no uploads
  std::vector<std::pair<std::string, std::string>> annotations;
  std::vector<std::string> attachments;
  std::string test_ca_file;  // a CA the uploads trust beside the system's
  bool rate_limit = true;
  int initial_client_fd = -1;
};

// Parses "--database=", "--metrics-dir=", "--url=", "--annotation=k=v",
// "--attachment=", "--test-ca-file=", "--no-rate-limit" and
// "--initial-client-fd=N". False with
// `*error` for a missing database, a malformed value or an unknown argument.
bool ParseHandlerOptions(const std::vector<std::string>& arguments,
                         HandlerOptions* options, std::string* error);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_HANDLER_OPTIONS_H_
