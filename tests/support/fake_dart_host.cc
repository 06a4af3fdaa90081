// The fake Dart host's callbacks route to its one instance; its isolate
// functions keep each thread's current isolate in a thread-local slot.
#include "tests/support/fake_dart_host.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "absl/strings/str_cat.h"

namespace kest::testing {
namespace {

// Stands in for the Dart side of the bridge: static C callbacks forward what the library sends to
// one process-wide object, which stores it under a mutex for tests to read as copies. Lines and
// events draw from one counter, so their relative order can be checked. The current isolate is
// kept per thread, outside the mutex, while the calls that change it are logged in the shared
// object. A free function must be set before the first line arrives.
thread_local Dart_Isolate t_current_isolate = nullptr;

// The table stores functions of different signatures under one type. The reader has to cast each
// back to its true type before calling it.
template <typename F>
void (*AnyFunction(F function))(void) {
  return reinterpret_cast<void (*)(void)>(function);
}

}  // namespace

FakeDartHost& FakeDartHost::Get() {
  static FakeDartHost* const host = new FakeDartHost();
  return *host;
}

void FakeDartHost::SetFreeFunction(FreeFunction free_handle) {
  absl::MutexLock lock(&mu_);
  free_handle_ = free_handle;
}

// A plain C callback has no room for context, so the receiver's index is compiled into the
// function: each value of kReceiver yields a distinct address.
template <int kReceiver>
void FakeDartHost::ReceiveLine(char* line) {
  Get().AddLine(kReceiver, line);
}

FakeDartHost::LogFunction FakeDartHost::log_function(int receiver) {
  // One entry per index below kLogFunctions. Raising that constant without adding entries here
  // would leave null pointers at the end.
  static constexpr LogFunction kFunctions[kLogFunctions] = {
      &ReceiveLine<0>, &ReceiveLine<1>, &ReceiveLine<2>, &ReceiveLine<3>};
  if (receiver < 0 || receiver >= kLogFunctions) {
    std::fprintf(stderr, "FakeDartHost: no log function %d\n", receiver);
    std::abort();
  }
  return kFunctions[receiver];
}

FakeDartHost::EventFunction FakeDartHost::event_function() {
  return &ReceiveEvent;
}

FakeDartHost::SessionsChangedFunction
FakeDartHost::sessions_changed_function() {
  return &ReceiveSessionsChanged;
}

void FakeDartHost::AddLine(int receiver, char* line) {
  absl::MutexLock lock(&mu_);
  if (free_handle_ == nullptr) {
    std::fprintf(stderr, "FakeDartHost: a line arrived before SetFreeFunction\n");
    std::abort();
  }
  // The text member copies the characters, so this must come before the block is freed on the next
  // line.
  lines_.push_back(HostLine{receiver, line, next_sequence_++});
  // Called with the mutex held, and absl::Mutex is not reentrant: a free function that called back
  // into this host would deadlock.
  free_handle_(line);
}

void FakeDartHost::ReceiveEvent(int64_t code, bool has_value, int64_t value,
                                bool has_text, const char* text) {
  FakeDartHost& host = Get();
  absl::MutexLock lock(&host.mu_);
  // A std::string must not be built from null, so null becomes empty text, and has_text still
  // tells the two apart. Unlike a line, the text is not freed here.
  host.events_.push_back(HostEvent{code, has_value, value, has_text,
                                   text == nullptr ? "" : text,
                                   host.next_sequence_++});
}

void FakeDartHost::ReceiveSessionsChanged() {
  FakeDartHost& host = Get();
  absl::MutexLock lock(&host.mu_);
  ++host.sessions_changed_count_;
}

// The free function stays set, since the library may go on sending lines. The threads' current
// isolates are kept too.
void FakeDartHost::Reset() {
  absl::MutexLock lock(&mu_);
  next_sequence_ = 0;
  lines_.clear();
  events_.clear();
  sessions_changed_count_ = 0;
  isolate_calls_.clear();
}

std::vector<HostLine> FakeDartHost::lines() const {
  absl::MutexLock lock(&mu_);
  return lines_;
}

std::vector<std::string> FakeDartHost::line_texts() const {
  absl::MutexLock lock(&mu_);
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const HostLine& line : lines_) texts.push_back(line.text);
  return texts;
}

std::vector<HostEvent> FakeDartHost::events() const {
  absl::MutexLock lock(&mu_);
  return events_;
}

int FakeDartHost::sessions_changed_count() const {
  absl::MutexLock lock(&mu_);
  return sessions_changed_count_;
}

bool FakeDartHost::WaitForLines(size_t count, absl::Duration timeout) const {
  absl::MutexLock lock(&mu_);
  auto enough = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return lines_.size() >= count;
  };
  // Returns the condition's final value, so lines that arrive just as the time runs out still
  // count. With count 0 it returns true at once.
  return mu_.AwaitWithTimeout(absl::Condition(&enough), timeout);
}

void* FakeDartHost::api_data() {
  // The entry with a null name ends the list, as the table carries no length. Both statics live
  // for the whole process, so the returned pointer stays valid.
  static const DartApiEntry kFunctions[] = {
      {"Dart_CurrentIsolate", AnyFunction(&CurrentIsolate)},
      {"Dart_ExitIsolate", AnyFunction(&ExitIsolate)},
      {"Dart_EnterIsolate", AnyFunction(&EnterIsolate)},
      {nullptr, nullptr},
  };
  // The host's own version, not the library's constant: a library expecting
  // another major version must refuse this table.
  static DartApi api{2, 0, kFunctions};
  return &api;
}

void FakeDartHost::SetCurrentIsolate(Dart_Isolate isolate) {
  t_current_isolate = isolate;
}

Dart_Isolate FakeDartHost::CurrentIsolateOfThisThread() {
  return t_current_isolate;
}

std::vector<std::string> FakeDartHost::isolate_calls() const {
  absl::MutexLock lock(&mu_);
  return isolate_calls_;
}

std::string FakeDartHost::IsolateText(Dart_Isolate isolate) {
  // An isolate at address 0x1F40 gives "0x1f40"; the pointer is only printed, never followed, so
  // tests may use made-up addresses.
  return absl::StrCat("0x", absl::Hex(reinterpret_cast<uintptr_t>(isolate)));
}

void FakeDartHost::AddIsolateCall(std::string call) {
  absl::MutexLock lock(&mu_);
  isolate_calls_.push_back(std::move(call));
}

// The three table functions log first and then touch only the calling thread's slot, so the slot
// needs no lock.
Dart_Isolate FakeDartHost::CurrentIsolate() {
  Get().AddIsolateCall("CurrentIsolate");
  return t_current_isolate;
}

void FakeDartHost::ExitIsolate() {
  Get().AddIsolateCall("ExitIsolate");
  // Entering again takes the isolate as an argument, so a caller that wants to return to it must
  // read it before exiting.
  t_current_isolate = nullptr;
}

void FakeDartHost::EnterIsolate(Dart_Isolate isolate) {
  Get().AddIsolateCall(absl::StrCat("EnterIsolate(", IsolateText(isolate), ")"));
  t_current_isolate = isolate;
}

}  // namespace kest::testing
