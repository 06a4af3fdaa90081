// Runs a program as a child process with a chosen environment and collects
// what it wrote, for tests of behaviour that a process decides only once.
#ifndef KEST_TESTS_SUPPORT_SUBPROCESS_H_
#define KEST_TESTS_SUPPORT_SUBPROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace kest::testing {

struct SubprocessResult {
  bool exited = false;   // ended through exit; otherwise killed by a signal
  int exit_code = -1;    // valid when exited
  int signal = 0;        // valid when !exited
  std::string stdout_text;
  std::string stderr_text;
};

// Starts argv[0] (a path) with exactly the given environment, standard input
// from /dev/null, and waits for it to end.
SubprocessResult RunSubprocess(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env);

// The path of a program built in this build tree, given relative to the
// build folder (for example "src/base/log/log_child").
std::string BuiltProgramPath(const std::string& relative_path);

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_SUBPROCESS_H_
