// A scripted stand-in for the WinINet calls: records what the manager asks
// and answers from a script, so tests can reach edge cases no server gives.
#ifndef KEST_NET_NETWORK_TESTING_SCRIPTED_WININET_H_
#define KEST_NET_NETWORK_TESTING_SCRIPTED_WININET_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/wininet/wininet_functions.h"

namespace orvo::net::testing {

// One process-wide script (the table holds plain function pointers).
struct WininetScript {
  // What the calls answer.
  DWORD connect_error = 0;         // InternetConnectA fails with it
  DWORD status = 200;
  std::optional<DWORD> content_length;
  std::string body;
  std::optional<DWORD> read_error_after;  // InternetReadFile fails past it
  DWORD read_error = 12030;
  std::vector<std::string> header_lines;
  bool block_send = false;  // HttpSendRequestA waits until released/closed

  // What the calls saw.
  struct Open {
    std::string verb;
    std::string object_name;
    DWORD flags;
  };
  int connects = 0;
  std::vector<Open> opens;
  std::vector<std::string> header_blocks;
  std::vector<DWORD> read_sizes;
  std::vector<std::pair<DWORD, DWORD>> session_options;  // option, value
  int sends_blocked = 0;
  bool released = false;
  std::set<HINTERNET> closed;
};

// Resets the script and returns the table that follows it.
const kest::wininet::WininetFunctions& ScriptedWininet();

absl::Mutex& ScriptMutex();
WininetScript& ScriptLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(ScriptMutex());

// Runs `change` on the script under its lock.
template <typename F>
auto WithScript(F change) {
  absl::MutexLock lock(&ScriptMutex());
  return change(ScriptLocked());
}

// Waits until `count` sends are blocked in HttpSendRequestA.
void WaitForBlockedSends(int count);
// Lets every blocked send go on.
void ReleaseSends();

}  // namespace orvo::net::testing

#endif  // KEST_NET_NETWORK_TESTING_SCRIPTED_WININET_H_
