// The recorder steps: the recorder's exports bound by name, and the
// messages they take written out by field number (the host links no schema).
#include "tools/host/recorder_steps.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "tools/host/host_output.h"

namespace kest::host {

// The table of library functions that RecorderSteps::Bind fills and the steps call through. Each
// call after initialize takes the recorder pointer that initialize returned as its first argument,
// and messages travel as a byte pointer with a length. The signatures must match the library's,
// since dlsym checks names only.
struct RecorderSteps::Exports {
  void* (*initialize)(int32_t, const uint8_t*, uint32_t, void (*)()) = nullptr;
  void (*set_access_token)(void*, const char*) = nullptr;
  void (*set_cookie)(void*, const char*) = nullptr;
  void (*set_experiment_token)(void*, const char*) = nullptr;
  void (*set_extra_experiment_ids)(void*, const int64_t*, int32_t) = nullptr;
  void (*add_instant_event)(void*, int64_t, const uint8_t*, uint32_t) = nullptr;
  void (*shutdown)(void*) = nullptr;
  bool (*merge_session_invariants)(void*, const uint8_t*, uint32_t) = nullptr;
};

namespace {

constexpr int32_t kRecorderLogSource = 2386;
// Run cuts this prefix off with sizeof(kPrefix) - 1, that is 9 characters without the terminating
// zero.
constexpr char kPrefix[] = "recorder_";
constexpr absl::Duration kShutdownCompletionLimit = absl::Seconds(30);

// Set during static initialisation, which runs on the thread that starts the program, so
// OnShutdownComplete can tell whether it was called on that thread.
const pid_t g_host_thread = gettid();

struct ShutdownCompletion {
  absl::Mutex mu;
  bool done ABSL_GUARDED_BY(mu) = false;
};

// Allocated once, on first use, and never deleted, so the mutex still exists if the library's
// callback comes while the process is exiting.
ShutdownCompletion& completion() {
  static ShutdownCompletion* const c = new ShutdownCompletion;
  return *c;
}

// Passed to the library as a plain function pointer without context, which is why the completion
// state is global. The line is printed before done is set, so it appears before Shutdown can
// return success.
void OnShutdownComplete() {
  const pid_t tid = gettid();
  PrintLine(absl::StrCat("recorder shutdown complete on thread ", tid,
                         tid == g_host_thread ? " (the host's main thread)"
                                              : " (not the host's main thread)"));
  ShutdownCompletion& c = completion();
  absl::MutexLock lock(&c.mu);
  // No signal is needed: an absl::Mutex checks the waiters' conditions again when it is unlocked.
  c.done = true;
}

// One length-delimited field, or a varint field, in protobuf wire form.
std::string Field(int number, const std::string& bytes) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // The tag is the field number shifted left by three, plus wire type 2 for length-delimited data:
  // field 2 gives (2 << 3) | 2 = 18, the byte 0x12.
  coded.WriteTag((number << 3) | 2);
  coded.WriteVarint32(static_cast<uint32_t>(bytes.size()));
  coded.WriteString(bytes);
  return out;
}
std::string VarintField(int number, uint64_t value) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Wire type 0, a varint, leaves the low three bits clear. Field 2 with value 300 becomes the
  // bytes 10 AC 02.
  coded.WriteTag(number << 3);
  coded.WriteVarint64(value);
  return out;
}

const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// F is deduced from the table's member, so the cast follows the declared signature. Only the first
// missing name is kept in status; later lookups still run but don't overwrite it.
template <typename F>
void Bind(void* library, F*& function, const char* name, absl::Status* status) {
  function = reinterpret_cast<F*>(dlsym(library, name));
  if (function == nullptr && status->ok()) {
    *status = absl::NotFoundError(absl::StrCat("the library has no export ", name));
  }
}

}  // namespace

RecorderSteps::RecorderSteps(std::string library) : library_(std::move(library)) {}

// Defined here because unique_ptr can delete Exports only where the type is complete, and the
// header just declares it.
RecorderSteps::~RecorderSteps() = default;

bool IsRecorderStep(absl::string_view step) {
  return absl::StartsWith(step, kPrefix);
}

// Called at the start of each Run but does its work once. The table is stored in exports_ only
// when every name was found, so a failed attempt leaves it null and the next step tries again.
absl::Status RecorderSteps::Bind() {
  if (exports_ != nullptr) return absl::OkStatus();
  // RTLD_NOLOAD finds a library that is already loaded and loads nothing itself. The handle isn't
  // closed here, so the reference it holds keeps the bound functions in memory.
  void* library = dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    return absl::FailedPreconditionError(absl::StrCat(library_, " is not loaded"));
  }
  auto exports = std::make_unique<Exports>();
  absl::Status status;
  // The qualified name is needed: inside this member function a plain Bind would find
  // RecorderSteps::Bind and hide the template.
  kest::host::Bind(library, exports->initialize, "ffi_InitializeRecorder", &status);
  kest::host::Bind(library, exports->set_access_token, "ffi_SetAccessToken", &status);
  kest::host::Bind(library, exports->set_cookie, "ffi_SetMirrowaxCookie", &status);
  kest::host::Bind(library, exports->set_experiment_token, "ffi_SetExperimentToken",
                   &status);
  kest::host::Bind(library, exports->set_extra_experiment_ids,
                   "ffi_SetExtraExperimentIds", &status);
  kest::host::Bind(library, exports->add_instant_event, "ffi_AddInstantEvent", &status);
  kest::host::Bind(library, exports->shutdown, "ffi_ShutdownRecorder", &status);
  kest::host::Bind(library, exports->merge_session_invariants,
                   "ffi_MergeSessionInvariants", &status);
  if (!status.ok()) return status;
  exports_ = std::move(exports);
  return absl::OkStatus();
}

// Expects a step that IsRecorderStep accepted, because the prefix is cut off without a check.
// Apart from "init", each step needs the recorder an earlier recorder_init made.
absl::Status RecorderSteps::Run(absl::string_view step) {
  if (absl::Status status = Bind(); !status.ok()) return status;
  // Splits at the first '=' only, so a value may contain more of them: "recorder_token=a=b" gives
  // "token" and "a=b". Without any '=' the value is empty.
  const std::pair<std::string, std::string> parts =
      absl::StrSplit(step.substr(sizeof(kPrefix) - 1), absl::MaxSplits('=', 1));
  const std::string& name = parts.first;
  const std::string& value = parts.second;
  if (name == "init") return Initialize();
  if (recorder_ == nullptr) {
    return absl::FailedPreconditionError("no recorder: run recorder_init first");
  }
  if (name == "token") {
    exports_->set_access_token(recorder_, value.c_str());
    // Prints only the length of the token, as the cookie step does, so the text itself stays out
    // of the output.
    PrintLine(absl::StrCat("recorder access token set (", value.size(), " bytes)"));
  } else if (name == "cookie") {
    exports_->set_cookie(recorder_, value.c_str());
    PrintLine(absl::StrCat("recorder cookie set (", value.size(), " bytes)"));
  } else if (name == "experiment") {
    exports_->set_experiment_token(recorder_, value.c_str());
    PrintLine(absl::StrCat("recorder experiment token \"", value, "\""));
  } else if (name == "ids") {
    return SetIds(value);
  } else if (name == "invariants") {
    // A message inside a message: field 2 holds the version and field 1 wraps it. For "1.2" the
    // inner bytes are 12 03 31 2E 32, and the outer ones put 0A 05 in front.
    const std::string invariants = Field(1, Field(2, value));
    if (!exports_->merge_session_invariants(recorder_, Data(invariants),
                                            invariants.size())) {
      return absl::InternalError("ffi_MergeSessionInvariants refused the bytes");
    }
    PrintLine(absl::StrCat("recorder invariants merged: release version \"",
                           value, "\""));
  } else if (name == "event") {
    return AddEvent(value);
  } else if (name == "shutdown") {
    return Shutdown();
  } else {
    return absl::InvalidArgumentError(
        "unknown recorder step (known: recorder_init, recorder_token, "
        "recorder_cookie, recorder_experiment, recorder_ids, "
        "recorder_invariants, recorder_event, recorder_shutdown)");
  }
  return absl::OkStatus();
}

absl::Status RecorderSteps::Initialize() {
  // One recorder at a time; a second init would overwrite the only pointer to the first.
  if (recorder_ != nullptr) {
    return absl::FailedPreconditionError("a recorder already exists");
  }
  // DesktopServicesClientInfo {client_type: DAEMON}.
  const std::string info = VarintField(1, 1);
  // The shutdown callback is handed over here, at creation; the shutdown call itself takes only
  // the recorder. A null result leaves recorder_ null, so init may be tried again.
  recorder_ = exports_->initialize(kRecorderLogSource, Data(info), info.size(),
                                   &OnShutdownComplete);
  if (recorder_ == nullptr) {
    return absl::InternalError(
        "ffi_InitializeRecorder returned null (see the library log)");
  }
  PrintLine("recorder initialised for log source 2386");
  return absl::OkStatus();
}

absl::Status RecorderSteps::AddEvent(absl::string_view value) {
  const std::vector<std::string> parts = absl::StrSplit(value, ':');
  int64_t code = 0;
  int64_t metric = 0;
  // StrSplit gives at least one part even for an empty value, so parts[0] exists. "12" and "12:5"
  // pass; "", "12:" and "1:2:3" are rejected.
  if (parts.size() > 2 || !absl::SimpleAtoi(parts[0], &code) ||
      (parts.size() == 2 && !absl::SimpleAtoi(parts[1], &metric))) {
    return absl::InvalidArgumentError("recorder_event wants CODE or CODE:VALUE");
  }
  // RecordDetails {metric_value (2)}, or empty details.
  const std::string details =
      parts.size() == 2 ? VarintField(2, static_cast<uint64_t>(metric)) : "";
  exports_->add_instant_event(recorder_, code,
                              details.empty() ? nullptr : Data(details),
                              details.size());
  PrintLine(parts.size() == 2
                ? absl::StrCat("recorder event ", code, " with metric value ",
                               metric)
                : absl::StrCat("recorder event ", code));
  return absl::OkStatus();
}

absl::Status RecorderSteps::SetIds(absl::string_view value) {
  std::vector<int64_t> ids;
  // Empty pieces are skipped, so "7::9" gives two ids and an empty value gives none, which is
  // passed on as null with count 0. One bad number rejects the whole list before the library is
  // called.
  for (absl::string_view text : absl::StrSplit(value, ':', absl::SkipEmpty())) {
    int64_t id = 0;
    if (!absl::SimpleAtoi(text, &id)) {
      return absl::InvalidArgumentError("recorder_ids wants N:N:...");
    }
    ids.push_back(id);
  }
  exports_->set_extra_experiment_ids(recorder_, ids.empty() ? nullptr : ids.data(),
                                     static_cast<int32_t>(ids.size()));
  PrintLine(absl::StrCat("recorder extra experiment ids: ", ids.size()));
  return absl::OkStatus();
}

absl::Status RecorderSteps::Shutdown() {
  exports_->shutdown(recorder_);
  PrintLine("recorder shutdown returned");
  ShutdownCompletion& c = completion();
  absl::MutexLock lock(&c.mu);
  auto done = [&c]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(c.mu) { return c.done; };
  // The callback may come before or after the shutdown call returns. If done is already true the
  // wait ends at once; otherwise it lasts up to 30 seconds.
  if (!c.mu.AwaitWithTimeout(absl::Condition(&done), kShutdownCompletionLimit)) {
    return absl::DeadlineExceededError("no recorder shutdown completion");
  }
  return absl::OkStatus();
}

}  // namespace kest::host
