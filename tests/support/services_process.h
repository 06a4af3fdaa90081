// Runs the kest_services program as a child process on free loopback ports
// and collects the lines it prints, for tests that talk to it over HTTPS.
#ifndef KEST_TESTS_SUPPORT_SERVICES_PROCESS_H_
#define KEST_TESTS_SUPPORT_SERVICES_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace kest::testing {

// Not thread-safe: one test thread starts, reads and stops it.
class ServicesProcess {
 public:
  // Starts `program` with a flag file (empty: the program's default) and a
  // certificate folder (made on first use), then `extra_args`, and waits
  // until it is ready; null after writing the reason to *error.
  static std::unique_ptr<ServicesProcess> Start(
      const std::string& program, const std::string& flag_file,
      const std::string& cert_dir, std::string* error,
      const std::vector<std::string>& extra_args = {});
  // Kills the child if Stop was not called.
  ~ServicesProcess();
  ServicesProcess(const ServicesProcess&) = delete;
  ServicesProcess& operator=(const ServicesProcess&) = delete;

  int config_port() const { return config_port_; }
  int eventlog_port() const { return eventlog_port_; }
  int crash_port() const { return crash_port_; }
  const std::string& ca_file() const { return ca_file_; }

  // Every line printed so far (without its newline), start-up lines included.
  std::vector<std::string> Lines();
  // The number of lines printed so far that start with `prefix`.
  int CountLines(absl::string_view prefix);
  // True once at least `count` lines starting with `prefix` were printed;
  // false after `timeout`.
  bool WaitForLines(absl::string_view prefix, int count,
                    absl::Duration timeout = absl::Seconds(30));
  // Ends the child with SIGTERM and collects the rest of its output; true
  // when it exited with status 0.
  bool Stop();

 private:
  ServicesProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  // Reads what arrives within `timeout` (none: only what is there); false
  // at the end of the output.
  bool ReadFor(absl::Duration timeout);
  bool ParseStartUpLines(std::string* error);

  pid_t pid_;
  int fd_;
  std::string partial_;
  std::vector<std::string> lines_;
  int config_port_ = -1;
  int eventlog_port_ = -1;
  int crash_port_ = -1;
  std::string ca_file_;
};

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_SERVICES_PROCESS_H_
