// The handler's argument parsing.
#include "platform/crashdump/handler_options.h"

#include <charconv>
#include <string_view>

namespace crashpad {
namespace {

// Reads the handler's arguments one at a time into HandlerOptions and stops at the first bad one.
// TakeValue matches a prefix that includes the '=' and leaves its output alone on a mismatch, so
// ParseHandlerOptions can try the option fields one after another.
bool TakeValue(std::string_view argument, std::string_view name, std::string* value) {
  if (argument.substr(0, name.size()) != name) return false;
  *value = std::string(argument.substr(name.size()));
  return true;
}

}  // namespace

bool ParseHandlerOptions(const std::vector<std::string>& arguments,
                         HandlerOptions* options, std::string* error) {
  *options = HandlerOptions();
  for (const std::string& argument : arguments) {
    std::string value;
    // A repeated option of this group overwrites the earlier value, while annotations and
    // attachments accumulate.
    if (TakeValue(argument, "--database=", &options->database) ||
        TakeValue(argument, "--metrics-dir=", &options->metrics_dir) ||
        TakeValue(argument, "--url=", &options->url) ||
        TakeValue(argument, "--test-ca-file=", &options->test_ca_file)) {
      continue;
    }
    if (TakeValue(argument, "--annotation=", &value)) {
      // Splits at the first '=': "alpha=a=b" gives key "alpha" and value "a=b". "k=" is an empty
      // value, but "=v" is refused.
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        *error = "malformed annotation: " + value;
        return false;
      }
      options->annotations.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (TakeValue(argument, "--attachment=", &value)) {
      options->attachments.push_back(value);
    } else if (argument == "--no-rate-limit") {
      options->rate_limit = false;
    } else if (TakeValue(argument, "--initial-client-fd=", &value)) {
      int fd = -1;
      auto [end, result] = std::from_chars(value.data(), value.data() + value.size(), fd);
      // from_chars stops quietly at the first non-digit, so the end check is what refuses "3z"; it
      // also accepts "-1".
      if (result != std::errc() || end != value.data() + value.size() || fd < 0) {
        *error = "malformed descriptor: " + value;
        return false;
      }
      options->initial_client_fd = fd;
    } else {
      *error = "unknown argument: " + argument;
      return false;
    }
  }
  // Checked after the loop, so an empty "--database=" counts as missing too.
  if (options->database.empty()) {
    *error = "no --database";
    return false;
  }
  return true;
}

}  // namespace crashpad
