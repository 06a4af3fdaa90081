// A fake Dart host for tests: the dynamic-linking table with per-thread
// isolates, and the bridge's three callbacks recording what they receive.
#ifndef KEST_TESTS_SUPPORT_FAKE_DART_HOST_H_
#define KEST_TESTS_SUPPORT_FAKE_DART_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/dart/dart_api_dl.h"

namespace kest::testing {

// One log line as a log function received it. `sequence` orders lines and
// events together since the last Reset.
struct HostLine {
  int receiver = 0;  // the index of the log function that got it
  std::string text;
  uint64_t sequence = 0;
};

struct HostEvent {
  int64_t code = 0;
  bool has_value = false;
  int64_t value = 0;
  bool has_text = false;
  std::string text;  // empty without a text
  uint64_t sequence = 0;
};

// The process has one fake host, never destroyed: the library keeps the
// registered functions for the rest of the process. All members are
// thread-safe.
class FakeDartHost {
 public:
  using FreeFunction = void (*)(void* block);
  using LogFunction = void (*)(char* line);
  using EventFunction = void (*)(int64_t code, bool has_value, int64_t value,
                                 bool has_text, const char* text);
  using SessionsChangedFunction = void (*)();

  // Distinct log functions, so that a test can tell which registration a
  // line reached.
  static constexpr int kLogFunctions = 4;

  static FakeDartHost& Get();

  FakeDartHost(const FakeDartHost&) = delete;
  FakeDartHost& operator=(const FakeDartHost&) = delete;

  // The library's ffi_FreeHandle (linked in, or found with dlsym): every
  // received line is copied, then freed with it. Set before the first line
  // arrives; a line arriving without it ends the process.
  void SetFreeFunction(FreeFunction free_handle);

  // The bridge callbacks as plain C functions; `receiver` is below
  // kLogFunctions.
  static LogFunction log_function(int receiver = 0);
  static EventFunction event_function();
  static SessionsChangedFunction sessions_changed_function();

  // Forgets the lines, events, session changes and isolate calls received.
  void Reset();

  std::vector<HostLine> lines() const;
  // The texts of lines(), in order.
  std::vector<std::string> line_texts() const;
  std::vector<HostEvent> events() const;
  int sessions_changed_count() const;

  // Blocks until at least `count` lines arrived since the last Reset (true)
  // or `timeout` passed (false).
  bool WaitForLines(size_t count,
                    absl::Duration timeout = absl::Seconds(30)) const;

  // The table for Dart_InitializeApiDL: major version 2 with
  // Dart_CurrentIsolate, Dart_ExitIsolate and Dart_EnterIsolate, which act
  // on the calling thread's current isolate and log their calls.
  static void* api_data();

  // Sets the calling thread's current isolate without logging a call.
  static void SetCurrentIsolate(Dart_Isolate isolate);
  static Dart_Isolate CurrentIsolateOfThisThread();

  // "CurrentIsolate", "ExitIsolate", "EnterIsolate(<IsolateText>)".
  std::vector<std::string> isolate_calls() const;
  // "0x" and the isolate's address in lower-case hex ("0x0" for null).
  static std::string IsolateText(Dart_Isolate isolate);

 private:
  FakeDartHost() = default;

  template <int kReceiver>
  static void ReceiveLine(char* line);
  static void ReceiveEvent(int64_t code, bool has_value, int64_t value,
                           bool has_text, const char* text);
  static void ReceiveSessionsChanged();
  static Dart_Isolate CurrentIsolate();
  static void ExitIsolate();
  static void EnterIsolate(Dart_Isolate isolate);

  void AddLine(int receiver, char* line) ABSL_LOCKS_EXCLUDED(mu_);
  void AddIsolateCall(std::string call) ABSL_LOCKS_EXCLUDED(mu_);

  mutable absl::Mutex mu_;
  FreeFunction free_handle_ ABSL_GUARDED_BY(mu_) = nullptr;
  uint64_t next_sequence_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<HostLine> lines_ ABSL_GUARDED_BY(mu_);
  std::vector<HostEvent> events_ ABSL_GUARDED_BY(mu_);
  int sessions_changed_count_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<std::string> isolate_calls_ ABSL_GUARDED_BY(mu_);
};

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_FAKE_DART_HOST_H_
