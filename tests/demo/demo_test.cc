// Runs scripts/demo on the current build folder (so nothing is rebuilt) and
// checks what it reports of each run.
#include <unistd.h>

#include <map>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/subprocess.h"

// POSIX leaves this declaration to the program. The array holds "NAME=value" strings and ends with
// a null pointer.
extern char** environ;

namespace kest::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// These are searched as plain text, so a heading may stop where the variable part of its line
// begins. Neighbouring headings bound a section, the end of one being the start of the next, so
// the pairs passed to Section must follow the order of the output.
constexpr char kFirstRun[] = "== first run:";
constexpr char kSecondRun[] = "== second run:";
constexpr char kRecorderRun[] = "== recorder run:";
constexpr char kCrypto[] = "== encryption and a signed manifest ==";
constexpr char kPipes[] = "== a message pipe between two host processes";
constexpr char kProcesses[] = "== helpers launched with kill-with-parent";
constexpr char kExtraction[] = "== the files appended to an installer";
constexpr char kService[] = "== a service run by the host";
constexpr char kCrash[] = "== crash reporting:";
constexpr char kStopping[] = "== stopping the services ==";

// The text between the line starting with `from` and the one with `to`.
std::string Section(const std::string& text, const char* from, const char* to) {
  // The end is searched from the start heading onwards, so an earlier occurrence of `to` is
  // ignored. With `from` at 100 and `to` at 250 the result is the 150 characters from 100, heading
  // included. If either is missing the result is empty, which satisfies any Not(HasSubstr) check,
  // so a section with such checks also needs a positive one.
  const size_t begin = text.find(from);
  const size_t end = text.find(to, begin == std::string::npos ? 0 : begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return text.substr(begin, end - begin);
}

TEST(DemoTest, FirstRunSyncsAndSecondRunReadsTheStoredConfiguration) {
  // The test's own environment (sanitizer options among it), with the build
  // folder that holds the built programs.
  std::map<std::string, std::string> env;
  // Splits at the first '=' only, because values may contain more of them: "OPTIONS=a=1:b=2" gives
  // the key "OPTIONS" and the value "a=1:b=2". Entries without '=' are left out.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) {
      env[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  // Set after the copy, so it replaces a value inherited from the caller's environment.
  env["KEST_BUILD_DIR"] = KEST_DEMO_BUILD_DIR;

  const SubprocessResult result = RunSubprocess({KEST_DEMO_SCRIPT}, env);
  // The exit code is checked only once the script is known to have exited by itself. Both checks
  // stop the test, because the sections of a broken run would only add follow-on failures.
  ASSERT_TRUE(result.exited) << "signal " << result.signal;
  ASSERT_EQ(result.exit_code, 0) << result.stdout_text << result.stderr_text;
  const std::string& out = result.stdout_text;
  EXPECT_THAT(out, Not(HasSubstr("== building"))) << "the demo rebuilt";

  const std::string first = Section(out, kFirstRun, kSecondRun);
  // The leading newline ties the match to the start of a line, so the same words inside another
  // line do not count.
  EXPECT_THAT(first, HasSubstr("\nconfig: query "));
  EXPECT_THAT(first, HasSubstr("host: network event: code 200,"));
  EXPECT_THAT(first, HasSubstr("host: sync completed: success true on thread "));
  EXPECT_THAT(first, HasSubstr("(not the host's main thread)"));
  EXPECT_THAT(first, HasSubstr("host: configuration of com.example.game ("));
  // The second run must print this same value without a request, so it is the reference for the
  // stored configuration.
  EXPECT_THAT(first, HasSubstr("host:     max_players = int 8\n"));
  EXPECT_THAT(first, HasSubstr("host:     greeting = string \"Welcome back!\"\n"));
  EXPECT_THAT(first, HasSubstr("host: client freed\n"));

  const std::string second = Section(out, kSecondRun, kRecorderRun);
  EXPECT_THAT(second, HasSubstr("PerformSync: No reason to sync."));
  // No service line and no network event may appear here, yet the value is still printed below.
  // Together these show that it came from what the first run stored.
  EXPECT_THAT(second, Not(HasSubstr("\nconfig: ")));
  EXPECT_THAT(second, Not(HasSubstr("host: network event:")));
  EXPECT_THAT(second, HasSubstr("host:     max_players = int 8\n"));
  EXPECT_THAT(second, HasSubstr("no request reached the configuration service"));

  const std::string recorder = Section(out, kRecorderRun, kCrypto);
  EXPECT_THAT(recorder, HasSubstr("host: recorder shutdown complete on thread "));
  EXPECT_THAT(recorder, HasSubstr("\nbatch: session "));
  EXPECT_THAT(recorder, HasSubstr("RECORDER_SHUTDOWN (3)"));

  const std::string crypto = Section(out, kCrypto, kPipes);
  EXPECT_THAT(crypto, HasSubstr("host: keyset generated: "));
  EXPECT_THAT(crypto, HasSubstr("(the message)"));
  // An expected error: this section includes a decryption that must fail, while the script as a
  // whole still exits with 0.
  EXPECT_THAT(crypto, HasSubstr("ERROR: Error decrypting: INVALID_ARGUMENT"));
  EXPECT_THAT(crypto, HasSubstr("host:     data/level1.pak  sha256 "));
  EXPECT_THAT(crypto, HasSubstr("host:   error 4: "));

  // Each side names the other's process and session (the client's is 2).
  const std::string pipes = Section(out, kPipes, kProcesses);
  // Separate substring checks leave the order of the lines open, so these do not depend on how the
  // output of the two sides interleaves.
  EXPECT_THAT(pipes, HasSubstr("host: pipe server: listening on "));
  EXPECT_THAT(pipes, HasSubstr("host: pipe server: received \"hello from the "
                               "client\" from client process "));
  EXPECT_THAT(pipes, HasSubstr(" in session 2\n"));
  EXPECT_THAT(pipes, HasSubstr("host: pipe client: received \"hello from the "
                               "server\" from server process "));
  EXPECT_THAT(pipes, HasSubstr("host: pipe client: this is process "));
  EXPECT_THAT(pipes, HasSubstr("host: pipe server: the client closed the pipe"));

  // The host's own user, session and level: as root SYSTEM's, else the
  // user's SID and medium.
  const std::string processes = Section(out, kProcesses, kExtraction);
  // The text starts after the process id, which differs from run to run. The same holds for the
  // other checks that begin with a space.
  EXPECT_THAT(processes, HasSubstr(" still running after 200 ms\n"));
  EXPECT_THAT(processes, HasSubstr(" ended, exit code 3\n"));
  EXPECT_THAT(processes, HasSubstr("host: statistics: pid "));
  // The demo inherits the test's effective user, so the test can work out the expected SID: user
  // 1000 gives "S-1-22-1-1000", and root gives the fixed SYSTEM SID. The explicit std::string
  // gives both branches of the conditional the same type.
  EXPECT_THAT(processes,
              HasSubstr(::geteuid() == 0
                            ? std::string("host: this process: user S-1-5-18, session ")
                            : absl::StrCat("host: this process: user S-1-22-1-",
                                           ::geteuid(), ", session ")));
  EXPECT_THAT(processes,
              HasSubstr(::geteuid() == 0 ? ", integrity level 0x4000 (system)\n"
                                         : ", integrity level 0x2000 (medium)\n"));
  EXPECT_THAT(processes, Not(HasSubstr("not available")));
  EXPECT_THAT(processes, HasSubstr(" ended with the host\n"));

  const std::string extraction = Section(out, kExtraction, kService);
  // Shows that ordinary entries are still written, so the refusal below concerns the one name and
  // not the whole archive.
  EXPECT_THAT(extraction, HasSubstr("host: extract: wrote payload.bin (5000 bytes)\n"));
  EXPECT_THAT(extraction,
              HasSubstr("Refusing file name outside the output directory: "
                        "../outside.txt\n"));
  // The refusal message alone would not prove that the file is absent, so the host's own statement
  // about it is required too.
  EXPECT_THAT(extraction, HasSubstr("host: extract: ../outside.txt was not written\n"));
  // The controlling host's view, then the service's: the logon reached the
  // service's host on the thread that runs the dispatcher.
  const std::string service = Section(out, kService, kCrash);
  // Both lines are in one literal, so "running" must follow "started" directly.
  EXPECT_THAT(service, HasSubstr("host: service started\nhost: service running\n"));
  EXPECT_THAT(service, HasSubstr("host: session change delivered: logon of session 2\n"));
  // Error 122 is ERROR_INSUFFICIENT_BUFFER, and 36 is the size of SERVICE_STATUS_PROCESS: nine
  // 32-bit fields of 4 bytes.
  EXPECT_THAT(service, HasSubstr("host: query with no buffer: error 122, 36 bytes needed\n"));
  // 0x81 combines the accepted controls stop (0x01) and session change (0x80). Without the second,
  // the logon checked above would not be delivered.
  EXPECT_THAT(service, HasSubstr("host: service status: running (4), check point 0, "
                                 "wait hint 0 ms, exit code 0, controls accepted 0x81, "
                                 "process "));
  // One literal for the whole list, so the statuses must appear in this order with nothing between
  // them.
  EXPECT_THAT(service, HasSubstr("host: service stopped\n"
                                 "host: the statuses the service reported, in order:\n"
                                 "host:   start pending (2), check point 1, wait hint 30000 ms, "
                                 "exit code 0, controls accepted 0x0\n"
                                 "host:   running (4), check point 0, wait hint 0 ms, "
                                 "exit code 0, controls accepted 0x81\n"
                                 "host:   stop pending (3), check point 1, wait hint 30000 ms, "
                                 "exit code 0, controls accepted 0x81\n"));
  // Includes the start of the next step's line, which makes "stopped" the last status in the list.
  EXPECT_THAT(service, HasSubstr("host:   stopped (1), check point 0, wait hint 0 ms, "
                                 "exit code 0, controls accepted 0x81\nhost: step service-delete"));
  EXPECT_THAT(service, HasSubstr("host: event: active sessions changed on thread "));
  EXPECT_THAT(service, HasSubstr("host: ffi_RunAsService returned true\n"));
  // The handler's own annotations and the host's, the report as the
  // crash-report service received it, and the handler gone with the host.
  const std::string crash = Section(out, kCrash, kStopping);
  EXPECT_THAT(crash, HasSubstr("host: crash handler started for KestDemo 1.0, pipe "));
  EXPECT_THAT(crash, HasSubstr("host: crash report client id "));
  EXPECT_THAT(crash, HasSubstr("host:   demo_step = \"annotated by the host\"\n"));
  EXPECT_THAT(crash, HasSubstr("host:   gpu_gfxstream_desc = \"kest demo GPU\"\n"));
  EXPECT_THAT(crash, HasSubstr("host:   ver = \"1.0\"\n"));
  EXPECT_THAT(crash, HasSubstr("host: crash memory range of 4096 bytes added: true\n"));
  // All three counts are pinned: the one report must have left the pending state by being
  // uploaded, not by being skipped.
  EXPECT_THAT(crash, HasSubstr("host: crash reports: pending 0, uploaded 1, skipped 0\n"));
  EXPECT_THAT(crash, HasSubstr("\ncrash: report 1, id "));
  EXPECT_THAT(crash, HasSubstr("\ncrash:   annotation \"ver\" = \"1.0\"\n"));
  EXPECT_THAT(crash, HasSubstr("\ncrash:   annotation \"panic_message\" = \"no panic: "
                               "a simulated report\"\n"));
  EXPECT_THAT(crash, HasSubstr("\ncrash:   stream MemoryListStream (5): "));
  EXPECT_THAT(crash, HasSubstr("\ncrash:   stream AnnotationsStream (0x4b410001): "));
  EXPECT_THAT(crash, HasSubstr(" ended with the host\n"));
  // Searched in the whole output, since the crash section ends at the heading for stopping the
  // services. The two checks below do the same.
  EXPECT_THAT(out, HasSubstr(", 1 crash reports\n"));

  // Signal 15 is SIGTERM, so the services must have ended on a request to stop and still printed
  // their summary.
  EXPECT_THAT(out, HasSubstr("kest_services: stopped by signal 15; "));
  EXPECT_THAT(out, HasSubstr("== demo finished =="));
}

}  // namespace
}  // namespace kest::testing
