// The configuration client's exports found in the built libkest_native.so,
// and a recording host for the client's log, network-event and completion
// functions.
#ifndef KEST_TESTS_CONFIG_CLIENT_CONFIG_CLIENT_LIBRARY_H_
#define KEST_TESTS_CONFIG_CLIENT_CONFIG_CLIENT_LIBRARY_H_

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "tests/bridge/native_library.h"

namespace kest::testing {

using LogFunction = void (*)(char* text, char* location);
using NetworkFunction = void (*)(int32_t code, int32_t platform_error,
                                 bool authorization_sent, int64_t elapsed_ms);
using CompletionFunction = void (*)(bool success);

// Looks up the client's C exports by name in the loaded library and gives tests typed function
// pointers to call them, along with a host that records what the client sends back. A test passes
// ClientHost's static functions to `create` or to the sync call; the library calls them, and each
// one takes the host's mutex and appends to a list. Tests then read copies of those lists, or
// block until enough completions have arrived. The host is one object for the whole process, so
// what one test recorded stays visible to the next until Reset is called.
struct ConfigClientLibrary {
  void* (*create)(int32_t, const uint8_t*, int32_t, int32_t, const char*,
                  LogFunction, NetworkFunction) = nullptr;
  void (*free_client)(void*) = nullptr;
  bool (*register_package)(const char*, const uint8_t*, int32_t,
                           void*) = nullptr;
  void (*register_account)(const char*, const char*, void*) = nullptr;
  bool (*get_latest_configuration)(const char*, const char*, void**,
                                   void*) = nullptr;
  void (*sync_now_if_stale)(void*) = nullptr;
  void (*sync_now_if_stale_with_callback)(void*, CompletionFunction) = nullptr;
  int64_t (*get_last_sync_time)(void*) = nullptr;
  void (*log)(const char*, void*) = nullptr;
  uint64_t (*get_handle_size)(void*) = nullptr;
  const uint8_t* (*get_handle_bytes)(void*) = nullptr;
  void (*delete_handle)(void*) = nullptr;

  // Loaded once per process with the bridge's exports; ends the process
  // when an export is missing.
  static const ConfigClientLibrary& Get() {
    // The language initialises a function-local static once, even when threads race here, so the
    // lookups run a single time.
    static const ConfigClientLibrary library = Load();
    return library;
  }

 private:
  // F is deduced as the plain function type of the field, so the cast below takes its signature
  // from the struct. dlsym matches names alone: a field whose parameters differ from the export
  // still binds, and goes wrong when it is called.
  template <typename F>
  static void Bind(F*& function, const char* name) {
    void* symbol = dlsym(NativeLibrary::Get().handle, name);
    if (symbol == nullptr) {
      std::fprintf(stderr, "missing export %s\n", name);
      std::abort();
    }
    function = reinterpret_cast<F*>(symbol);
  }

  static ConfigClientLibrary Load() {
    ConfigClientLibrary l;
    Bind(l.create, "ffi_CreateVantarelClient");
    Bind(l.free_client, "ffi_FreeVantarelClient");
    Bind(l.register_package, "ffi_RegisterPackage");
    Bind(l.register_account, "ffi_RegisterAccount");
    Bind(l.get_latest_configuration, "ffi_GetLatestConfiguration");
    Bind(l.sync_now_if_stale, "ffi_SyncNowIfStale");
    Bind(l.sync_now_if_stale_with_callback, "ffi_SyncNowIfStaleWithCallback");
    Bind(l.get_last_sync_time, "ffi_GetLastSyncTime");
    Bind(l.log, "ffi_Log");
    Bind(l.get_handle_size, "ffi_GetHandleSize");
    Bind(l.get_handle_bytes, "ffi_GetHandleBytes");
    Bind(l.delete_handle, "ffi_DeleteHandle");
    return l;
  }
};

struct ClientLine {
  std::string text;
  std::string location;
};

struct ClientNetworkEvent {
  int32_t code = 0;
  int32_t platform_error = 0;
  bool authorization_sent = false;
  int64_t elapsed_ms = 0;
};

// `thread` is the thread on which the library ran the callback, so a test can compare it with its
// own thread id.
struct Completion {
  bool success = false;
  std::thread::id thread;
};

// What the client's host functions received since the last Reset; one per
// process, as the functions are plain C functions.
class ClientHost {
 public:
  static ClientHost& Get() {
    // Allocated and not deleted, so a callback that arrives while the process is exiting still
    // finds a live mutex and live lists.
    static ClientHost* host = new ClientHost;
    return *host;
  }

  static LogFunction log_function() { return &ReceiveLine; }
  static NetworkFunction network_function() { return &ReceiveNetworkEvent; }
  static CompletionFunction completion_function() { return &ReceiveCompletion; }

  // Clears the three lists under one lock, so no reader sees them half cleared. A client that is
  // still running can add entries right afterwards, and those count towards the next check.
  void Reset() {
    absl::MutexLock lock(&mu_);
    lines_.clear();
    network_events_.clear();
    completions_.clear();
  }
  // Returns a copy made under the lock, so the caller can walk it while callbacks go on appending.
  std::vector<ClientLine> lines() const {
    absl::MutexLock lock(&mu_);
    return lines_;
  }
  std::vector<std::string> line_texts() const {
    absl::MutexLock lock(&mu_);
    std::vector<std::string> texts;
    for (const ClientLine& line : lines_) texts.push_back(line.text);
    return texts;
  }
  std::vector<ClientNetworkEvent> network_events() const {
    absl::MutexLock lock(&mu_);
    return network_events_;
  }
  std::vector<Completion> completions() const {
    absl::MutexLock lock(&mu_);
    return completions_;
  }
  // True once `count` completions arrived, false after `timeout`.
  bool WaitForCompletions(size_t count,
                          absl::Duration timeout = absl::Seconds(30)) const {
    absl::MutexLock lock(&mu_);
    // The mutex runs this condition with mu_ held; the annotation tells the thread-safety analysis
    // so, as it cannot see that from the lambda.
    auto arrived = [&]() ABSL_SHARED_LOCKS_REQUIRED(mu_) {
      return completions_.size() >= count;
    };
    // `count` is a total since the last Reset, not a number of new arrivals: with 2 already
    // recorded, asking for 2 returns true at once.
    return mu_.AwaitWithTimeout(absl::Condition(&arrived), timeout);
  }
  // Syncs `client` with a completion and returns that completion; fails the
  // test and returns a default one when none came.
  Completion SyncAndWait(const ConfigClientLibrary& lib, void* client) {
    // Counted before the call, because the completion may arrive before the call returns. With 2
    // recorded, the wait is for a third. Completions carry no client, so another sync running at
    // the same time could satisfy this wait.
    const size_t before = completions().size();
    lib.sync_now_if_stale_with_callback(client, completion_function());
    EXPECT_TRUE(WaitForCompletions(before + 1));
    const std::vector<Completion> arrived = completions();
    return arrived.size() > before ? arrived.back() : Completion{};
  }

 private:
  ClientHost() = default;

  // Copies both strings and frees them with the library's ffi_FreeHandle,
  // as the host must.
  static void ReceiveLine(char* text, char* location) {
    ClientHost& host = Get();
    {
      absl::MutexLock lock(&host.mu_);
      // Builds std::string copies of both texts, so it has to come before the two frees.
      host.lines_.push_back({text, location});
    }
    // Freed after the inner scope ends, so the library's code does not run while mu_ is held.
    NativeLibrary::Get().free_handle(text);
    NativeLibrary::Get().free_handle(location);
  }
  static void ReceiveNetworkEvent(int32_t code, int32_t platform_error,
                                  bool authorization_sent, int64_t elapsed_ms) {
    ClientHost& host = Get();
    absl::MutexLock lock(&host.mu_);
    host.network_events_.push_back(
        {code, platform_error, authorization_sent, elapsed_ms});
  }
  static void ReceiveCompletion(bool success) {
    ClientHost& host = Get();
    absl::MutexLock lock(&host.mu_);
    // The thread id has to be read here, inside the callback, as this is where the library's
    // thread is the current one.
    host.completions_.push_back({success, std::this_thread::get_id()});
  }

  // Mutable so that the const readers can lock it.
  mutable absl::Mutex mu_;
  std::vector<ClientLine> lines_ ABSL_GUARDED_BY(mu_);
  std::vector<ClientNetworkEvent> network_events_ ABSL_GUARDED_BY(mu_);
  std::vector<Completion> completions_ ABSL_GUARDED_BY(mu_);
};

// Sets one of the loaded library's flags through abseil's flag registry.
inline void SetLibraryFlag(const char* name, const std::string& value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  // ASSERT returns from this helper alone: the calling test goes on unless it checks for a fatal
  // failure itself. A value that is set stays set for later tests in the process.
  ASSERT_NE(flag, nullptr) << name;
  std::string error;
  ASSERT_TRUE(flag->ParseFrom(value, &error)) << error;
}

}  // namespace kest::testing

#endif  // KEST_TESTS_CONFIG_CLIENT_CONFIG_CLIENT_LIBRARY_H_
