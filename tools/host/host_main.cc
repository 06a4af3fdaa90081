// kest_host: plays the Dart host of libkest_native.so. Loads the library,
// hands it a Dart API table, registers the host's callbacks and drives the
// configuration client's exports, or the message pipe's, through the steps
// named on the command line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/algorithm/container.h"
#include "absl/base/thread_annotations.h"
#include "absl/flags/reflection.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "tools/host/configuration_text.h"
#include "tools/host/crash_steps.h"
#include "tools/host/crypto_steps.h"
#include "tools/host/extract_steps.h"
#include "tools/host/dart_host_table.h"
#include "tools/host/host_output.h"
#include "tools/host/native_exports.h"
#include "tools/host/pipe_exports.h"
#include "tools/host/pipe_steps.h"
#include "tools/host/recorder_steps.h"
#include "tools/host/process_steps.h"
#include "tools/host/package_steps.h"
#include "tools/host/service_steps.h"

namespace kest::host {
namespace {

// Runs a list of named steps against the loaded library and turns the first failure into exit code
// 1. ParseOptions fills an Options, then Main loads the exports, hands over the Dart table,
// registers the callbacks, applies the library settings and binds the step groups, in that order.
// Host then takes the steps one by one, sending each to its group or to its own client methods.
// The callbacks share g_exports, for releasing strings, and the completions list, through which a
// sync result reaches the waiting Sync step.
constexpr char kUsage[] =
    "usage: kest_host [--storage=PATH] [--name=value ...]\n"
    "  --library=PATH              libkest_native.so to load (default: the "
    "built one)\n"
    "  --storage=PATH              the client's database file (needed by "
    "create)\n"
    "  --steps=LIST                comma-separated, run in order (default "
    "create,register,sync,read,last_sync,free; also keyset, encrypt, "
    "decrypt, manifest)\n"
    "  --package=NAME              package to register and read (default "
    "com.example.game)\n"
    "  --params_hex=HEX            registration params (default: none)\n"
    "  --account=ID --token=TEXT   the account to register (default player-1, "
    "token-1; an empty account registers none)\n"
    "  --client_type=N             (default 4300)\n"
    "  --storage_version=N         (default 1)\n"
    "  --build_version=TEXT        build version in the client information "
    "(default: none)\n"
    "  --sync_timeout_ms=N         bound of the wait for a sync's completion "
    "(default 30000)\n"
    "  --config_service_host=HOST:PORT --eventlog_service_host=HOST:PORT\n"
    "  --test_ca_file=PATH         library settings, kept at the library's "
    "defaults when not given\n"
    "  steps pipe-server, pipe-client: one message each way over a pipe\n"
    "  steps launch, watch, stats: a helper tied to the host and watched, a\n"
    "    helper watched until it exits with 3, this process's statistics,\n"
    "    user SID, session and integrity level\n"
    "  --pipe_name=NAME            (default \\\\.\\pipe\\kest-host)\n"
    "  --pipe_sddl=TEXT            the server's SDDL (default: none)\n"
    "  --pipe_message=TEXT         the message this side sends\n"
    "  --pipe_timeout_ms=N         bound of each pipe wait (default 30000)\n"
    "  recorder steps: recorder_init, recorder_token=T, recorder_cookie=T,\n"
    "    recorder_experiment=T, recorder_ids=N:N, recorder_invariants=VERSION,\n"
    "    recorder_event=CODE[:VALUE], recorder_shutdown\n"
    "  step extract: an installer made for the run, unpacked into\n"
    "    --extract_dir=PATH/files (the installer is written to PATH)\n"
    "  step package-data: the package data of this process, mapped to a game\n"
    "    image signed for the run\n"
    "  service steps: service-create, service-open, service-start,\n"
    "    service-query, service-control=N, service-stop, service-delete,\n"
    "    session-change=logon|logoff|lock|unlock[:SESSION], run-as-service\n"
    "  --service_name=NAME         (default Kest Arcade Services)\n"
    "  --service_binary=LINE       the service's command line (default: this\n"
    "                              host with --steps=run-as-service)\n"
    "  --service_output=PATH       the default service's --output\n"
    "  --service_timeout_ms=N      bound of each wait for a state (default "
    "30000)\n"
    "  --service_state_folder=PATH the service manager's state folder\n"
    "  --output=PATH               write the host's lines to PATH\n"
    "  crash steps: crash_register, crash_annotate, crash_range,\n"
    "    crash_simulate, crash_wait, crash_status\n"
    "  --crash_product=NAME --crash_version=TEXT  (default KestDemo, 1.0)\n"
    "  --gpu_description=TEXT      (default \"kest demo GPU\")\n"
    "  --crash_wait_ms=N           bound of crash_wait (default 30000)\n"
    "  --crash_report_service_host=HOST:PORT  library setting\n";

// Used when --steps is absent, and also quoted in the unknown-step error as part of the known
// names.
constexpr char kDefaultSteps[] = "create,register,sync,read,last_sync,free";

// The library settings this host may set, by their flag names.
constexpr const char* kLibraryFlags[] = {"config_service_host",
                                         "eventlog_service_host",
                                         "test_ca_file",
                                         "service_state_folder",
                                         "crash_report_service_host"};

// The initial values are the defaults for flags that are not given. Host keeps a reference to this
// object, so it must outlive the Host.
struct Options {
  std::string library = KEST_HOST_DEFAULT_LIBRARY;
  std::string storage;
  std::vector<std::string> steps;
  std::string package = "com.example.game";
  std::string params;  // raw bytes
  std::string account = "player-1";
  std::string token = "token-1";
  int32_t client_type = 4300;
  int32_t storage_version = 1;
  std::string build_version;
  int64_t sync_timeout_ms = 30000;
  // Held back until the library is loaded, then applied in name order. A setting given twice keeps
  // its last value.
  std::map<std::string, std::string> library_flags;
  PipeOptions pipe;
  std::string extract_dir;
  ServiceOptions service;
  std::string output;
  CrashOptions crash;
};

bool IsPipeStep(const std::string& step) {
  return step == "pipe-server" || step == "pipe-client";
}

// The library calls the host's functions on its own threads; they reach
// the exports through this pointer, set before any registration and valid
// for the rest of the process.
const NativeExports* g_exports = nullptr;

// Completions of syncs, in arrival order.
struct Completions {
  // Guards results, which is appended to by the sync callback and read by the Sync step, possibly
  // on different threads.
  absl::Mutex mu;
  std::vector<bool> results ABSL_GUARDED_BY(mu);
};

// The object is allocated once and never destroyed, so a callback that arrives while the process
// is exiting still finds a valid mutex and list.
Completions& completions() {
  static Completions* const c = new Completions;
  return *c;
}

// Taken during static initialization, which runs on the main thread before main, so that callbacks
// can later compare their own thread with it.
const pid_t g_main_thread = gettid();

std::string ThreadText() {
  const pid_t tid = gettid();
  return absl::StrCat("thread ", tid,
                      tid == g_main_thread ? " (the host's main thread)"
                                           : " (not the host's main thread)");
}

// Both strings belong to this callback once it is called, so they are handed back through the
// library's free_handle after printing. They must not be used after that.
void OnClientLog(char* text, char* location) {
  PrintLine(absl::StrCat("log: ", text == nullptr ? "" : text, " (",
                         location == nullptr ? "" : location, ")"));
  g_exports->free_handle(text);
  g_exports->free_handle(location);
}

void OnNetworkEvent(int32_t code, int32_t platform_error,
                    bool authorization_sent, int64_t elapsed_ms) {
  PrintLine(absl::StrCat("network event: code ", code, ", platform error ",
                         platform_error, ", authorization ",
                         authorization_sent ? "sent" : "not sent", ", ",
                         elapsed_ms, " ms"));
}

// The line is printed before the result is stored, so it is out before Sync can wake and go on to
// the next step. Releasing the mutex makes the waiter test its condition again.
void OnSyncCompleted(bool success) {
  PrintLine(absl::StrCat("sync completed: success ",
                         success ? "true" : "false", " on ", ThreadText()));
  Completions& c = completions();
  absl::MutexLock lock(&c.mu);
  c.results.push_back(success);
}

// As with the client log, the line is released through the library once printed.
void OnBridgeLog(char* line) {
  PrintLine(absl::StrCat("library log: ", line == nullptr ? "" : line));
  g_exports->free_handle(line);
}

// The flags, not the values, decide what is printed: a value of 0 with has_value set prints ",
// value 0", while without the flag nothing is added. The text is const and is only read here, not
// released.
void OnBridgeEvent(int64_t code, bool has_value, int64_t value, bool has_text,
                   const char* text) {
  PrintLine(absl::StrCat(
      "event: code ", code,
      has_value ? absl::StrCat(", value ", value) : std::string(),
      has_text ? absl::StrCat(", text \"", text == nullptr ? "" : text, "\"")
               : std::string()));
}

void OnSessionsChanged() {
  PrintLine(absl::StrCat("event: active sessions changed on ", ThreadText()));
}

// The whole text must be a number that fits T. For an int32_t target, both "12x" and "3000000000"
// are refused, and the error names the flag.
template <typename T>
absl::Status ParseNumber(absl::string_view name, absl::string_view text,
                         T* out) {
  if (!absl::SimpleAtoi(text, out)) {
    return absl::InvalidArgumentError(
        absl::StrCat("--", name, " is not a number: \"", text, "\""));
  }
  return absl::OkStatus();
}

// Arguments are taken from left to right, so a repeated flag keeps its last value. --help prints
// the usage and ends the process at once, before any later argument is looked at.
absl::StatusOr<Options> ParseOptions(int argc, char** argv) {
  Options o;
  std::string steps = kDefaultSteps;
  for (int i = 1; i < argc; ++i) {
    const absl::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Only the first equals sign splits the argument, so values may contain more of them. In
    // --steps=recorder_ids=1:2 it is at index 7, giving the name "steps" and the value
    // "recorder_ids=1:2".
    const size_t equals = arg.find('=');
    if (!absl::StartsWith(arg, "--") || equals == absl::string_view::npos) {
      return absl::InvalidArgumentError(
          absl::StrCat("expected --name=value, got \"", arg, "\""));
    }
    const std::string name(arg.substr(2, equals - 2));
    const std::string value(arg.substr(equals + 1));
    absl::Status status;
    if (name == "library") {
      o.library = value;
    } else if (name == "storage") {
      o.storage = value;
    } else if (name == "steps") {
      steps = value;
    } else if (name == "package") {
      o.package = value;
    } else if (name == "params_hex") {
      // The digits are checked before the conversion so that bad input gets an error naming the
      // flag. "0a1" is refused for its odd length, while "0a1f" becomes two bytes and an empty
      // value leaves no params.
      if (value.size() % 2 != 0 ||
          value.find_first_not_of("0123456789abcdefABCDEF") !=
              std::string::npos) {
        return absl::InvalidArgumentError("--params_hex is not hex digits");
      }
      o.params = absl::HexStringToBytes(value);
    } else if (name == "account") {
      o.account = value;
    } else if (name == "token") {
      o.token = value;
    } else if (name == "client_type") {
      status = ParseNumber(name, value, &o.client_type);
    } else if (name == "storage_version") {
      status = ParseNumber(name, value, &o.storage_version);
    } else if (name == "build_version") {
      o.build_version = value;
    } else if (name == "sync_timeout_ms") {
      status = ParseNumber(name, value, &o.sync_timeout_ms);
    } else if (name == "pipe_name") {
      o.pipe.name = value;
    } else if (name == "pipe_sddl") {
      o.pipe.sddl = value;
    } else if (name == "pipe_message") {
      o.pipe.message = value;
    } else if (name == "pipe_timeout_ms") {
      status = ParseNumber(name, value, &o.pipe.timeout_ms);
    } else if (name == "extract_dir") {
      o.extract_dir = value;
    } else if (name == "service_name") {
      o.service.name = value;
    } else if (name == "service_binary") {
      o.service.binary = value;
    } else if (name == "service_output") {
      o.service.output = value;
    } else if (name == "service_timeout_ms") {
      status = ParseNumber(name, value, &o.service.timeout_ms);
    } else if (name == "output") {
      o.output = value;
    } else if (name == "crash_product") {
      o.crash.product = value;
    } else if (name == "crash_version") {
      o.crash.version = value;
    } else if (name == "gpu_description") {
      o.crash.gpu_description = value;
    } else if (name == "crash_wait_ms") {
      // These names are only recorded here. Whether the library has such a setting, and accepts
      // the value, is found out in SetLibraryFlag after loading.
      status = ParseNumber(name, value, &o.crash.wait_ms);
    } else if (absl::c_linear_search(kLibraryFlags, name)) {
      o.library_flags[name] = value;
    } else {
      return absl::InvalidArgumentError(
          absl::StrCat("unknown flag --", name, " (see --help)"));
    }
    // One check serves all the ParseNumber branches; the text branches leave the status OK.
    if (!status.ok()) return status;
  }
  // Empty pieces are dropped, so "create,,sync," gives two steps. An empty list gives none, and
  // the run then succeeds without doing a step.
  o.steps = absl::StrSplit(steps, ',', absl::SkipEmpty());
  // Only a client needs a database.
  if (o.storage.empty() && absl::c_linear_search(o.steps, "create")) {
    return absl::InvalidArgumentError("--storage is required (see --help)");
  }
  return o;
}

// A serialized client information: {desktop_services_client_info (6):
// {build_version (2)}}; empty without a build version.
std::string ClientInfo(const std::string& build_version) {
  // Written by hand in the protobuf wire format, inner message first because the outer one needs
  // its length. For "1.2" the inner bytes are 12 03 31 2E 32, and the result is 32 05 followed by
  // those five bytes.
  if (build_version.empty()) return "";
  std::string inner;
  {
    // The block ends the streams before inner is read. The coded stream reserves buffer space in
    // the string and gives back the unused part only when destroyed, so an earlier size would be
    // wrong.
    google::protobuf::io::StringOutputStream stream(&inner);
    google::protobuf::io::CodedOutputStream out(&stream);
    // A tag is the field number shifted left by three, plus wire type 2 for length-delimited data:
    // field 2 gives 0x12, and field 6 below gives 0x32.
    out.WriteTag((2 << 3) | 2);
    out.WriteVarint32(static_cast<uint32_t>(build_version.size()));
    out.WriteString(build_version);
  }
  std::string outer;
  {
    google::protobuf::io::StringOutputStream stream(&outer);
    google::protobuf::io::CodedOutputStream out(&stream);
    out.WriteTag((6 << 3) | 2);
    out.WriteVarint32(static_cast<uint32_t>(inner.size()));
    out.WriteString(inner);
  }
  return outer;
}

// Carries the state that lasts between steps: the one client and the step groups with what they
// have bound. The exports and options are held by reference and must outlive it.
class Host {
 public:
  Host(const NativeExports& exports, const Options& options,
       std::unique_ptr<CryptoSteps> crypto,
       std::unique_ptr<ProcessSteps> processes,
       std::unique_ptr<ExtractSteps> extraction,
       std::unique_ptr<ServiceSteps> services,
       std::unique_ptr<CrashSteps> crash)
      : lib_(exports),
        options_(options),
        crypto_(std::move(crypto)),
        processes_(std::move(processes)),
        extraction_(std::move(extraction)),
        services_(std::move(services)),
        crash_(std::move(crash)),
        recorder_(options.library) {}

  // Covers runs that stop at a failed step or have no free step. After a free step this does
  // nothing.
  ~Host() { FreeClient(); }

  // The first failing step ends the run. Its status code is kept and its message gains the step's
  // name, as in "step sync: no sync completion within 30000 ms".
  absl::Status Run() {
    for (const std::string& step : options_.steps) {
      PrintLine(absl::StrCat("step ", step));
      absl::Status status = RunStep(step);
      if (!status.ok()) {
        return absl::Status(status.code(),
                            absl::StrCat("step ", step, ": ", status.message()));
      }
    }
    return absl::OkStatus();
  }

 private:
  // The step groups are asked first and get the full step text, since some steps carry an
  // argument, such as service-control=N. Only names that no group takes reach the client steps
  // below.
  absl::Status RunStep(const std::string& step) {
    if (IsRecorderStep(step)) return recorder_.Run(step);
    if (CryptoSteps::Handles(step)) return crypto_->Run(step);
    if (ProcessSteps::Handles(step)) return processes_->Run(step);
    if (ExtractSteps::Handles(step)) {
      return extraction_->Run(options_.extract_dir);
    }
    if (PackageSteps::Handles(step)) return RunPackageStep(step);
    if (ServiceSteps::Handles(step)) return services_->Run(step);
    if (CrashSteps::Handles(step)) return crash_->Run(step);
    if (IsPipeStep(step)) return RunPipeStep(step);
    if (step == "create") return Create();
    // Client steps are refused here when no client exists, so Register, Sync, Read and LastSync
    // can use client_ without a check. An unknown name passes through to the error at the end,
    // with or without a client.
    if (client_ == nullptr) {
      if (step == "register" || step == "sync" || step == "read" ||
          step == "last_sync" || step == "free") {
        return absl::FailedPreconditionError("no client: run create first");
      }
    }
    if (step == "register") return Register();
    if (step == "sync") return Sync();
    if (step == "read") return Read();
    if (step == "last_sync") return LastSync();
    if (step == "free") {
      FreeClient();
      return absl::OkStatus();
    }
    return absl::InvalidArgumentError(
        absl::StrCat("unknown step (known: ", kDefaultSteps,
                     ",pipe-server,pipe-client)"));
  }

  absl::Status Create() {
    // One client at a time: a second create would lose the pointer to the first. After a free
    // step, client_ is null again and create may be repeated.
    if (client_ != nullptr) {
      return absl::FailedPreconditionError("a client already exists");
    }
    const std::string info = ClientInfo(options_.build_version);
    client_ = lib_.create_client(
        options_.client_type, reinterpret_cast<const uint8_t*>(info.data()),
        static_cast<int32_t>(info.size()), options_.storage_version,
        options_.storage.c_str(), &OnClientLog, &OnNetworkEvent);
    if (client_ == nullptr) {
      return absl::InternalError(
          "ffi_CreateVantarelClient returned null (see the library log)");
    }
    PrintLine(absl::StrCat("client created on ", options_.storage));
    return absl::OkStatus();
  }

  // The package goes first, and the account is not registered if the package is refused. Empty
  // params are passed as a null pointer with size 0, and an empty account as a null name.
  absl::Status Register() {
    const std::string& params = options_.params;
    if (!lib_.register_package(
            options_.package.c_str(),
            params.empty() ? nullptr
                           : reinterpret_cast<const uint8_t*>(params.data()),
            static_cast<int32_t>(params.size()), client_)) {
      return absl::InternalError(
          absl::StrCat("ffi_RegisterPackage refused ", options_.package));
    }
    PrintLine(absl::StrCat("package ", options_.package, " registered (",
                           params.size(), " params bytes)"));
    const bool has_account = !options_.account.empty();
    lib_.register_account(has_account ? options_.account.c_str() : nullptr,
                          options_.token.c_str(), client_);
    PrintLine(has_account ? absl::StrCat("account ", options_.account,
                                         " registered with a token of ",
                                         options_.token.size(), " bytes")
                          : "no account registered");
    return absl::OkStatus();
  }

  // Turns the callback into a blocking step. The count taken before the request tells the new
  // completion from earlier ones: with two results stored, the wait ends when there are three, and
  // results[2] is the one judged.
  absl::Status Sync() {
    Completions& c = completions();
    size_t before;
    {
      absl::MutexLock lock(&c.mu);
      before = c.results.size();
    }
    // Called without the mutex, because OnSyncCompleted locks it and absl::Mutex is not reentrant;
    // a completion on this same thread would otherwise deadlock. A completion that arrives before
    // the wait starts is not missed, since the condition is tested first.
    lib_.sync_now_if_stale_with_callback(client_, &OnSyncCompleted);
    absl::MutexLock lock(&c.mu);
    auto arrived = [&c, before]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(c.mu) {
      return c.results.size() > before;
    };
    // The mutex is released while waiting, which lets the callback store its result, and is held
    // again on return. A timeout fails the step and so ends the run, which means no later Sync can
    // mistake the late completion for its own.
    if (!c.mu.AwaitWithTimeout(absl::Condition(&arrived),
                               absl::Milliseconds(options_.sync_timeout_ms))) {
      return absl::DeadlineExceededError(absl::StrCat(
          "no sync completion within ", options_.sync_timeout_ms, " ms"));
    }
    if (!c.results[before]) {
      return absl::UnavailableError("the sync failed (see the log above)");
    }
    return absl::OkStatus();
  }

  absl::Status Read() {
    void* handle = nullptr;
    if (!lib_.get_latest_configuration(options_.package.c_str(),
                                       options_.account.c_str(), &handle,
                                       client_)) {
      return absl::NotFoundError(
          absl::StrCat("no configuration of ", options_.package,
                       " (see the log above)"));
    }
    // The bytes are copied out while the handle is still alive; the pointer from get_handle_bytes
    // must not be used after delete_handle.
    const std::string bytes(
        reinterpret_cast<const char*>(lib_.get_handle_bytes(handle)),
        lib_.get_handle_size(handle));
    lib_.delete_handle(handle);
    // The text is built before anything is printed, so bytes that cannot be turned into text give
    // an error and no heading.
    absl::StatusOr<std::vector<std::string>> lines = ConfigurationText(bytes);
    if (!lines.ok()) return lines.status();
    PrintLine(absl::StrCat("configuration of ", options_.package, " (",
                           bytes.size(), " bytes):"));
    for (const std::string& line : *lines) PrintLine("  " + line);
    return absl::OkStatus();
  }

  // The time is in seconds since the Unix epoch, with 0 shown as never. A value of 86400 would
  // print as 1970-01-02 00:00:00 UTC.
  absl::Status LastSync() {
    const int64_t seconds = lib_.get_last_sync_time(client_);
    PrintLine(seconds == 0
                  ? std::string("last sync: never")
                  : absl::StrCat("last sync: ", seconds, " (",
                                 absl::FormatTime("%Y-%m-%d %H:%M:%S UTC",
                                                  absl::FromUnixSeconds(seconds),
                                                  absl::UTCTimeZone()),
                                 ")"));
    return absl::OkStatus();
  }

  // Binding waits until a package step is asked for, so a library without these exports can still
  // run the other steps. The bound object is kept for later package steps.
  absl::Status RunPackageStep(const std::string& step) {
    if (package_ == nullptr) {
      absl::StatusOr<std::unique_ptr<PackageSteps>> bound =
          PackageSteps::Bind(options_.library);
      if (!bound.ok()) return bound.status();
      package_ = *std::move(bound);
    }
    return package_->Run(step);
  }

  // The pipe exports are loaded at the first pipe step and reused by later ones; a failed load
  // fails only a run that has such a step.
  absl::Status RunPipeStep(const std::string& step) {
    if (!pipes_.has_value()) {
      absl::StatusOr<PipeExports> loaded = LoadPipeExports(options_.library);
      if (!loaded.ok()) return loaded.status();
      pipes_ = *loaded;
    }
    return step == "pipe-server" ? RunPipeServer(*pipes_, options_.pipe)
                                 : RunPipeClient(*pipes_, options_.pipe);
  }

  // Called by the free step and by the destructor. Setting client_ to null is what keeps the
  // second call from freeing the client twice.
  void FreeClient() {
    if (client_ == nullptr) return;
    lib_.free_client(client_);
    client_ = nullptr;
    PrintLine("client freed");
  }

  const NativeExports& lib_;
  const Options& options_;
  std::unique_ptr<CryptoSteps> crypto_;
  std::unique_ptr<ProcessSteps> processes_;
  std::unique_ptr<ExtractSteps> extraction_;
  std::unique_ptr<PackageSteps> package_;  // bound at its first step
  std::unique_ptr<ServiceSteps> services_;
  std::unique_ptr<CrashSteps> crash_;
  RecorderSteps recorder_;
  void* client_ = nullptr;
  std::optional<PipeExports> pipes_;
};

// Looks the name up in the process's Abseil flag registry, where the library's flags appear only
// once it is loaded, so this must run after LoadNativeExports. ParseFrom checks the value against
// the flag's type and explains a refusal in error.
absl::Status SetLibraryFlag(const std::string& name, const std::string& value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr) {
    return absl::NotFoundError(
        absl::StrCat("the library has no setting ", name));
  }
  std::string error;
  if (!flag->ParseFrom(value, &error)) {
    return absl::InvalidArgumentError(
        absl::StrCat("setting ", name, ": ", error));
  }
  PrintLine(absl::StrCat("library setting ", name, " = ", value));
  return absl::OkStatus();
}

absl::Status Main(int argc, char** argv) {
  absl::StatusOr<Options> options = ParseOptions(argc, argv);
  if (!options.ok()) return options.status();
  // Redirected before the library is loaded, so that whatever goes to stdout from then on lands in
  // the file. Append mode keeps the lines of earlier runs. Errors still go to stderr.
  if (!options->output.empty() &&
      std::freopen(options->output.c_str(), "a", stdout) == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("cannot write to ", options->output));
  }
  absl::StatusOr<NativeExports> loaded = LoadNativeExports(options->library);
  if (!loaded.ok()) return loaded.status();
  // Never freed: the library may call back until the process ends.
  const NativeExports* const exports = new NativeExports(*loaded);
  g_exports = exports;
  PrintLine(absl::StrCat("loaded ", options->library, " on thread ",
                         g_main_thread));

  // Zero means the table was accepted. This comes before the callbacks are registered, so the
  // library has its Dart functions before it is given anything to call.
  if (exports->initialize_api_dl(DartApiTable()) != 0) {
    return absl::FailedPreconditionError(
        "Dart_InitializeApiDL refused the host's table");
  }
  exports->register_dart_interop(&OnBridgeEvent, &OnBridgeLog,
                                 &OnSessionsChanged);
  // Settings are applied before any group is bound and before any step runs, so a client made by
  // create already sees them. The first refused setting ends the run.
  for (const auto& [name, value] : options->library_flags) {
    if (absl::Status status = SetLibraryFlag(name, value); !status.ok()) {
      return status;
    }
  }
  // These five groups are bound up front, whatever steps were named, so a failed bind ends the run
  // before its first step.
  absl::StatusOr<std::unique_ptr<CryptoSteps>> crypto =
      CryptoSteps::Bind(options->library);
  if (!crypto.ok()) return crypto.status();
  absl::StatusOr<std::unique_ptr<ProcessSteps>> processes =
      ProcessSteps::Bind(options->library);
  if (!processes.ok()) return processes.status();
  absl::StatusOr<std::unique_ptr<ExtractSteps>> extraction =
      ExtractSteps::Bind(options->library);
  if (!extraction.ok()) return extraction.status();
  absl::StatusOr<std::unique_ptr<ServiceSteps>> services =
      ServiceSteps::Bind(options->library, options->service);
  if (!services.ok()) return services.status();
  absl::StatusOr<std::unique_ptr<CrashSteps>> crash =
      CrashSteps::Bind(options->library, options->crash);
  if (!crash.ok()) return crash.status();
  // Declared after options, so it is destroyed first: its destructor can still free the client
  // while the options it refers to exist. The exports stay valid because they are never freed.
  Host host(*exports, *options, *std::move(crypto), *std::move(processes),
            *std::move(extraction), *std::move(services),
            *std::move(crash));
  return host.Run();
}

}  // namespace
}  // namespace kest::host

// A failure prints one line to stderr and returns 1. The final "done" line appears only when the
// steps all succeeded, so its absence from the output marks a run that stopped early.
int main(int argc, char** argv) {
  const absl::Status status = kest::host::Main(argc, argv);
  if (!status.ok()) {
    std::fprintf(stderr, "kest_host: %s\n",
                 std::string(status.message()).c_str());
    return 1;
  }
  kest::host::PrintLine("done");
  return 0;
}
