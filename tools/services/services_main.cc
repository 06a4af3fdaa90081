// kest_services: the configuration, event-logging and crash-report service
// stand-ins on loopback HTTPS, serving until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/usage.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "tools/services/config_service.h"
#include "tools/services/crash_service.h"
#include "tools/services/dev_certificates.h"
#include "tools/services/flag_file.h"
#include "tools/services/https_listener.h"
#include "tools/services/log_service.h"

// With port 0 the number is known only after the listener has started, so clients must take it
// from the printed lines.
ABSL_FLAG(int, config_port, 8444,
          "port of the configuration service on 127.0.0.1 (0: any free port)");
ABSL_FLAG(int, eventlog_port, 8443,
          "port of the event-logging service on 127.0.0.1 (0: any free port)");
ABSL_FLAG(int, crash_port, 8445,
          "port of the crash-report service on 127.0.0.1 (0: any free port)");
// The default path is a macro supplied by the build.
ABSL_FLAG(std::string, flag_file, KEST_SERVICES_EXAMPLE_FLAG_FILE,
          "the flag file the configuration service answers from, read again "
          "for every request");
ABSL_FLAG(int64_t, log_wait_ms, 0,
          "the wait before the next upload that the event-logging service "
          "asks for, in milliseconds");
ABSL_FLAG(int64_t, log_stall_ms, 0,
          "how long the event-logging service holds back each answer, in "
          "milliseconds (a stalled service)");
ABSL_FLAG(std::string, cert_dir, KEST_SERVICES_DEFAULT_CERT_DIR,
          "folder of the development CA and server certificate, made there "
          "on first run");

namespace kest::services {
namespace {

// Held for a whole line: Print is handed to all three services, and their lines must not mix.
absl::Mutex stdout_mu;

void Print(const std::string& line) {
  absl::MutexLock lock(&stdout_mu);
  std::fprintf(stdout, "%s\n", line.c_str());
  // Output to a pipe is normally buffered in blocks; without the flush, a parent process waiting
  // for the "ready" line might not see it.
  std::fflush(stdout);
}

// Returns the exit code, so a caller can report and leave in one statement. It writes to stderr,
// which keeps stdout for the service lines.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kest_services: %s\n", message.c_str());
  return 1;
}

// The order matters: signals first, then the checks that can fail, then handlers, listeners and
// the printed ports.
int Run() {
  // Blocked before any thread starts, so that only sigwait takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so the listeners' threads have these
  // signals blocked too.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that hangs up mid-answer must not end the services.
  signal(SIGPIPE, SIG_IGN);

  const std::string flag_file = absl::GetFlag(FLAGS_flag_file);
  // Read once here so that a bad file stops the program at start-up with its error. The result is
  // otherwise used only for the package count printed below.
  absl::StatusOr<FlagFile> flags = ReadFlagFile(flag_file);
  if (!flags.ok()) return Fail(std::string(flags.status().message()));
  absl::StatusOr<DevCertificates> certificates =
      EnsureDevCertificates(absl::GetFlag(FLAGS_cert_dir));
  if (!certificates.ok()) {
    return Fail(std::string(certificates.status().message()));
  }

  // The service gets the path, not the parsed file, so edits take effect while the program runs.
  ConfigService config(flag_file, Print);
  LogService log(absl::GetFlag(FLAGS_log_wait_ms), Print,
                 absl::GetFlag(FLAGS_log_stall_ms));
  // Each listener is declared after the service it serves. Locals are destroyed in reverse order,
  // so a listener goes before the service its handlers use.
  HttpsListener config_listener(*certificates);
  HttpsListener log_listener(*certificates);
  CrashService crash(Print);
  HttpsListener crash_listener(*certificates);
  // Handlers are registered before any listener starts, so no early request finds a server without
  // its route.
  config.Register(config_listener.server());
  log.Register(log_listener.server());
  crash.Register(crash_listener.server());
  // A listener is started only if those before it succeeded, and status keeps the first error. An
  // early return destroys the listeners already started.
  absl::Status status = config_listener.Start(absl::GetFlag(FLAGS_config_port));
  if (status.ok()) status = log_listener.Start(absl::GetFlag(FLAGS_eventlog_port));
  if (status.ok()) status = crash_listener.Start(absl::GetFlag(FLAGS_crash_port));
  if (!status.ok()) return Fail(std::string(status.message()));

  Print("kest_services: CA certificate " + certificates->ca_path);
  Print(absl::StrCat("kest_services: configuration service https://localhost:",
                     config_listener.port(), kConfigPath, " (flags from ",
                     flag_file, ", ", flags->packages.size(), " packages)"));
  Print(absl::StrCat("kest_services: event-logging service https://localhost:",
                     log_listener.port(), kLogPath, " (wait ",
                     absl::GetFlag(FLAGS_log_wait_ms), " ms)"));
  Print(absl::StrCat("kest_services: crash-report service https://localhost:",
                     crash_listener.port(), kCrashReportPath));
  // Printed last, so whoever sees it can rely on all three ports being open and already printed.
  Print("kest_services: ready");

  int signal_number = 0;
  // Blocks the main thread until one of the two signals arrives, and stores its number for the
  // closing line.
  sigwait(&signals, &signal_number);
  // The listeners are stopped before the totals are read for the last line.
  config_listener.Stop();
  log_listener.Stop();
  crash_listener.Stop();
  Print(absl::StrCat("kest_services: stopped by signal ", signal_number, "; ",
                     log.request_count(), " log requests, ", log.event_count(),
                     " events, ", crash.report_count(), " crash reports"));
  return 0;
}

}  // namespace
}  // namespace kest::services

int main(int argc, char** argv) {
  absl::SetProgramUsageMessage(
      "Runs the configuration, event-logging and crash-report service "
      "stand-ins on loopback HTTPS until SIGINT or SIGTERM.");
  std::vector<char*> rest = absl::ParseCommandLine(argc, argv);
  // The parser removes the flags it knows and leaves the program name at index 0, so a size above
  // one means a stray positional argument.
  if (rest.size() > 1) {
    return kest::services::Fail(
        absl::StrCat("unexpected argument \"", rest[1], "\""));
  }
  return kest::services::Run();
}
