// The recorder's exports through the built libkest_native.so against the
// event-logging service stand-in running as a child process: what the
// service decoded from each uploaded batch, the refusals of bad input, and a
// shutdown while the service stalls.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/bridge/native_library.h"
#include "tests/config_client/config_client_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/services_process.h"

namespace kest::testing {
namespace {

using ::testing::HasSubstr;

// Drives the recorder's C exports from initialisation to shutdown and judges them by two outside
// witnesses: the "batch: " lines the service process prints and the lines the library logs to the
// fake Dart host. Function pointers are looked up once and shared by every test, as are the
// temporary folder and the process-wide record of completions. A test that uploads must start the
// service first, which also sets the library's flags, and only then create a recorder. Completions
// pile up across tests, so a test notes their count before its shutdown and waits for one more.
constexpr int32_t kLogSource = 2386;
constexpr char kBatchLine[] = "batch: ";

// The exports as plain function pointers. The signatures are written here by hand and nothing
// checks them against the library, so a change to an export's parameters must be repeated here.
struct RecorderLibrary {
  void* (*initialize)(int32_t, const uint8_t*, uint32_t, void (*)()) = nullptr;
  void (*set_access_token)(void*, const char*) = nullptr;
  void (*set_cookie)(void*, const char*) = nullptr;
  void (*set_experiment_token)(void*, const char*) = nullptr;
  void (*set_extra_experiment_ids)(void*, const int64_t*, int32_t) = nullptr;
  void (*add_instant_event)(void*, int64_t, const uint8_t*, uint32_t) = nullptr;
  void (*shutdown)(void*) = nullptr;
  bool (*merge_session_invariants)(void*, const uint8_t*, uint32_t) = nullptr;

  // The lookup runs on the first call only; initialisation of a function-local static is
  // thread-safe, so later callers share the finished table.
  static const RecorderLibrary& Get() {
    static const RecorderLibrary library = Load();
    return library;
  }

 private:
  // F is deduced from the field passed in, so each lookup takes on the signature declared above.
  template <typename F>
  static void Bind(F*& function, const char* name) {
    NativeLibrary::Get().Bind(function, name);
  }
  static RecorderLibrary Load() {
    RecorderLibrary l;
    Bind(l.initialize, "ffi_InitializeRecorder");
    Bind(l.set_access_token, "ffi_SetAccessToken");
    Bind(l.set_cookie, "ffi_SetMirrowaxCookie");
    Bind(l.set_experiment_token, "ffi_SetExperimentToken");
    Bind(l.set_extra_experiment_ids, "ffi_SetExtraExperimentIds");
    Bind(l.add_instant_event, "ffi_AddInstantEvent");
    Bind(l.shutdown, "ffi_ShutdownRecorder");
    Bind(l.merge_session_invariants, "ffi_MergeSessionInvariants");
    return l;
  }
};

// The completions of every recorder, with the thread each ran on.
class Completions {
 public:
  // Allocated and never deleted, so a completion arriving while the process exits still finds a
  // live object.
  static Completions& Get() {
    static Completions* completions = new Completions;
    return *completions;
  }
  // The completion callback takes no argument that could name its recorder, which is why all of
  // them land in one shared list and tests compare counts.
  static void Receive() {
    Completions& c = Get();
    absl::MutexLock lock(&c.mu_);
    c.threads_.push_back(std::this_thread::get_id());
  }
  // True once `count` arrived; false after `timeout`.
  bool WaitFor(size_t count, absl::Duration timeout) {
    absl::MutexLock lock(&mu_);
    auto arrived = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return threads_.size() >= count;
    };
    // The mutex is released while waiting and held again when the condition is tested. The lambda
    // is passed by address, so it has to outlive this call.
    return mu_.AwaitWithTimeout(absl::Condition(&arrived), timeout);
  }
  // Returns a copy, so the caller can read it while further completions arrive.
  std::vector<std::thread::id> threads() {
    absl::MutexLock lock(&mu_);
    return threads_;
  }

 private:
  absl::Mutex mu_;
  std::vector<std::thread::id> threads_ ABSL_GUARDED_BY(mu_);
};

// The messages below are written out by hand: the library registers their
// schemas in the process's descriptor pool, so the test links none of them.
// A SessionInvariants with release { version: "9.9" }.
const std::string kInvariants("\x0a\x05\x12\x03" "9.9", 7);
// A RecordDetails with metric_value 7.
const std::string kDetails("\x10\x07", 2);

// The pointer is valid only as long as the string: a temporary such as the one in Data("\xff")
// lives until the end of the full call expression, which is enough for an argument.
const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Client information of its own per recorder: recorders with equal
// information share one log store.
// A DesktopServicesClientInfo with client_type DAEMON and `build_version`
// (shorter than 128 bytes).
std::string ClientInfo(const std::string& build_version) {
  // Field 1 as the varint 1, then the tag of field 2, its length and its bytes. The length is
  // written as a single byte, which is a complete varint only below 128: "e2e-main" gives 08 01 12
  // 08 and eight characters, 12 bytes in all.
  return std::string("\x08\x01\x12", 3) +
         static_cast<char>(build_version.size()) + build_version;
}

class RecorderEndToEndTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since the callbacks are registered with the library for the whole
  // process and not per test.
  static void SetUpTestSuite() {
    NativeLibrary::Get().register_dart_interop(
        FakeDartHost::event_function(), FakeDartHost::log_function(0),
        FakeDartHost::sessions_changed_function());
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // string holds the real folder name only afterwards.
    std::string pattern = ::testing::TempDir() + "recorder_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    suite_dir_ = new std::string(pattern);
    SetLibraryFlag("test_ca_file", "");
  }
  static void TearDownTestSuite() {
    SetLibraryFlag("test_ca_file", "");
    std::error_code ignored;
    // The overload taking an error code does not throw when removal fails, so leftovers do not
    // fail the suite.
    std::filesystem::remove_all(*suite_dir_, ignored);
    delete suite_dir_;
    suite_dir_ = nullptr;
  }

  // Without this, HostLogged could match a line left by an earlier test.
  void SetUp() override { FakeDartHost::Get().Reset(); }
  void TearDown() override {
    // Stays null in a test that never starts the service, such as the one for refused input.
    if (services_ != nullptr) {
      EXPECT_TRUE(services_->Stop());
    }
  }

  // Starts the service with `extra_args` and points the library at it.
  void StartServices(const std::vector<std::string>& extra_args = {}) {
    std::string error;
    services_ = ServicesProcess::Start(KEST_SERVICES_PROGRAM, "",
                                       *suite_dir_ + "/certs", &error,
                                       extra_args);
    ASSERT_NE(services_, nullptr) << error;
    // The port is known only once the service runs, so both flags are set after the start and
    // before the test creates its recorder.
    SetLibraryFlag("eventlog_service_host",
                   absl::StrCat("localhost:", services_->eventlog_port()));
    SetLibraryFlag("test_ca_file", services_->ca_file());
  }

  // Keeps the order of the service's output, so index 0 is the first batch printed. Needs a
  // started service.
  std::vector<std::string> BatchLines() {
    std::vector<std::string> batches;
    for (const std::string& line : services_->Lines()) {
      if (absl::StartsWith(line, kBatchLine)) batches.push_back(line);
    }
    return batches;
  }

  // Looks at what has been logged so far and does not wait, so it suits messages logged before the
  // export returns.
  bool HostLogged(const std::string& text) {
    for (const std::string& line : FakeDartHost::Get().line_texts()) {
      if (absl::StrContains(line, text)) return true;
    }
    return false;
  }

  const RecorderLibrary& lib_ = RecorderLibrary::Get();
  // GoogleTest builds a new fixture object for each test, so each one begins without a service.
  std::unique_ptr<ServicesProcess> services_;
  static std::string* suite_dir_;
};

std::string* RecorderEndToEndTest::suite_dir_ = nullptr;

TEST_F(RecorderEndToEndTest, TheServiceReceivesEveryBatchWithItsContext) {
  // A failed ASSERT inside the helper only returns from the helper; this wrapper makes the test
  // stop as well.
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const std::string info = ClientInfo("e2e-main");
  void* recorder = lib_.initialize(kLogSource, Data(info), info.size(),
                                   &Completions::Receive);
  ASSERT_NE(recorder, nullptr);
  // The baseline for this recorder: one completion more than this is expected after its shutdown.
  const size_t completions = Completions::Get().threads().size();

  lib_.set_access_token(recorder, "token-1");
  lib_.set_cookie(recorder, "cookie-1");
  const int64_t ids[] = {11, 12};
  lib_.set_extra_experiment_ids(recorder, ids, 2);
  EXPECT_TRUE(lib_.merge_session_invariants(recorder, Data(kInvariants),
                                            kInvariants.size()));
  // A lone 0xff is a varint whose continuation bit promises another byte, so it cannot be parsed.
  // The invariants merged before it must survive the failure, as the first batch shows.
  EXPECT_FALSE(lib_.merge_session_invariants(recorder, Data("\xff"), 1));
  EXPECT_TRUE(HostLogged("Failed to parse SessionInvariants"));

  lib_.add_instant_event(recorder, 100, Data(kDetails), kDetails.size());
  // Null details with length 0 are valid: the event is recorded without details.
  lib_.add_instant_event(recorder, 101, nullptr, 0);
  // Event 102 is dropped because of its unreadable details. The first batch therefore counts 4
  // records: instance created, started, 100 and 101.
  lib_.add_instant_event(recorder, 102, Data("\xff"), 1);
  EXPECT_TRUE(HostLogged("Failed to parse RecordDetails"));

  // The first token list differs from the empty one: the queue leaves at
  // once, with the old (no) tokens, before the call returns.
  lib_.set_experiment_token(recorder, "exp-1");
  ASSERT_TRUE(services_->WaitForLines(kBatchLine, 1));
  std::vector<std::string> batches = BatchLines();
  // An exact count, so that a batch sent early or split in two is noticed.
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_THAT(batches[0], HasSubstr("invariants {release { version: \"9.9\" }}"));
  EXPECT_THAT(batches[0],
              HasSubstr("4 records [RECORDER_INSTANCE_CREATED (1) at "));
  EXPECT_THAT(batches[0], HasSubstr("; RECORDER_STARTED (2) at "));
  EXPECT_THAT(batches[0], HasSubstr("{metric_value: 7}; ? (101) at "));
  // "exp-1" is missing here because these records were queued before it was set. The cookie shows
  // only as its length: "cookie-1" has 8 characters.
  EXPECT_THAT(batches[0], HasSubstr("tokens [], ids [11, 12], cookie of 8 bytes"));

  // The same token again exports nothing; ids with count 0 clear the list.
  lib_.set_experiment_token(recorder, "exp-1");
  lib_.set_extra_experiment_ids(recorder, nullptr, 0);
  lib_.add_instant_event(recorder, 108, nullptr, 0);
  lib_.shutdown(recorder);
  ASSERT_TRUE(services_->WaitForLines(kBatchLine, 2));
  ASSERT_TRUE(Completions::Get().WaitFor(completions + 1, absl::Seconds(30)));
  batches = BatchLines();
  // Still two: had setting the same token again exported anything, there would be a third batch.
  ASSERT_EQ(batches.size(), 2u);
  // Event 108 and the shutdown record that the recorder adds itself. The cookie set before the
  // first batch still applies, while the token is now the new one and the ids are gone.
  EXPECT_THAT(batches[1], HasSubstr("2 records [? (108) at "));
  EXPECT_THAT(batches[1], HasSubstr("; RECORDER_SHUTDOWN (3) at "));
  EXPECT_THAT(batches[1], HasSubstr("tokens [\"exp-1\"], ids [], cookie of 8 bytes"));
  // The completion must come from another thread than the one that called shutdown, so a real
  // callback has to be thread-safe.
  EXPECT_NE(Completions::Get().threads().back(), std::this_thread::get_id());

  // The handle stays valid after shutdown; a second shutdown does nothing.
  lib_.shutdown(recorder);
  lib_.add_instant_event(recorder, 109, nullptr, 0);
  // Neither the repeated shutdown nor the late event may bring a second completion.
  EXPECT_EQ(Completions::Get().threads().size(), completions + 1);
}

TEST_F(RecorderEndToEndTest, BadInitialisationAndNullHandlesAreRefused) {
  const std::string info = ClientInfo("e2e-refused");
  EXPECT_EQ(lib_.initialize(69, Data(info), info.size(), nullptr), nullptr);
  EXPECT_TRUE(HostLogged(
      "Failed to create MetricsRecorder: INVALID_ARGUMENT: Invalid log source: 69"));
  EXPECT_EQ(lib_.initialize(kLogSource, Data("\xff"), 1, nullptr), nullptr);
  // Null with a non-zero length is refused, unlike the null and 0 pair that means no details for
  // an event.
  EXPECT_EQ(lib_.initialize(kLogSource, nullptr, 4, nullptr), nullptr);
  EXPECT_TRUE(HostLogged("Failed to parse DesktopServicesClientInfo"));

  // Each export has to tolerate a null handle; merging is the one among these with a result, and
  // it reports false.
  lib_.set_access_token(nullptr, "t");
  lib_.set_cookie(nullptr, "c");
  lib_.set_experiment_token(nullptr, "e");
  lib_.set_extra_experiment_ids(nullptr, nullptr, 0);
  lib_.add_instant_event(nullptr, 1, nullptr, 0);
  lib_.shutdown(nullptr);
  EXPECT_FALSE(lib_.merge_session_invariants(nullptr, nullptr, 0));
  EXPECT_TRUE(HostLogged("ffi_AddInstantEvent called without a recorder"));
}

TEST_F(RecorderEndToEndTest, ShutdownWhileTheServiceStallsEndsWithinItsLimit) {
  // The service holds every answer back far beyond the final upload's limit.
  ASSERT_NO_FATAL_FAILURE(StartServices({"--log_stall_ms=12000"}));
  const std::string info = ClientInfo("e2e-stalled");
  void* recorder = lib_.initialize(kLogSource, Data(info), info.size(),
                                   &Completions::Receive);
  ASSERT_NE(recorder, nullptr);
  // Taken before shutdown, because completions of earlier tests are already in the list.
  const size_t completions = Completions::Get().threads().size();
  lib_.add_instant_event(recorder, 100, nullptr, 0);

  // Times the shutdown call alone. It must return in under 2 seconds although the upload it leaves
  // behind runs longer; the end of that upload is reported through the completion.
  const absl::Time start = absl::Now();
  lib_.shutdown(recorder);
  EXPECT_LT(absl::Now() - start, absl::Seconds(2));  // the thread was waiting
  // The final upload gives up after its 5 seconds.
  ASSERT_TRUE(Completions::Get().WaitFor(completions + 1, absl::Seconds(15)));
  // The batch is expected in the service's output even though the library gave up waiting for the
  // answer.
  EXPECT_TRUE(services_->WaitForLines(kBatchLine, 1));
  EXPECT_THAT(BatchLines()[0], HasSubstr("? (100) at "));
}

TEST_F(RecorderEndToEndTest, ARecorderWithoutCompletionStillExportsAtShutdown) {
  ASSERT_NO_FATAL_FAILURE(StartServices());
  const std::string info = ClientInfo("e2e-no-completion");
  // With no completion to wait for, the service's output is the only sign that the final upload
  // took place.
  void* recorder = lib_.initialize(kLogSource, Data(info), info.size(), nullptr);
  ASSERT_NE(recorder, nullptr);
  lib_.shutdown(recorder);
  ASSERT_TRUE(services_->WaitForLines(kBatchLine, 1));
  // No event was added, so the three are the recorder's own: instance created, started and
  // shutdown.
  EXPECT_THAT(BatchLines()[0],
              HasSubstr("3 records [RECORDER_INSTANCE_CREATED (1)"));
}

}  // namespace
}  // namespace kest::testing
