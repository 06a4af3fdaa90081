// The exports in process against the configuration service stand-in on
// loopback HTTPS: real syncs, a real database file and real data protection.
#include "config/client/exports/portable_vantarel_wrapper.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tools/services/config_service.h"
#include "tools/services/dev_certificates.h"
#include "tools/services/https_listener.h"

namespace {

using ::portablevantarel::PortableVantarelClient;
using ::testing::Contains;
using ::testing::Key;

constexpr int32_t kClientType = 4300;
constexpr char kPackage[] = "com.example.game";
constexpr char kAccount[] = "player-1";

// The flag file each test's service starts with. ServerErrorFailsTheSync puts a "status 503" line
// in front of this same text, and the first test looks for max_players and greeting among the
// synced flags.
constexpr char kFlags[] =
    "package com.example.game\n"
    "experiment_token exp-token-1\n"
    "partition 1 partition-1-v1\n"
    "int max_players 8\n"
    "string greeting Welcome back!\n";

// What the callbacks below record. The exports take plain function pointers without a user
// argument, so the record has to live at process scope instead of in the fixture.
struct Received {
  absl::Mutex mu;
  std::vector<std::thread::id> completion_threads ABSL_GUARDED_BY(mu);
  std::vector<bool> completions ABSL_GUARDED_BY(mu);
  std::vector<portablevantarel::NetworkEvent> network_events
      ABSL_GUARDED_BY(mu);
};

// Created on first use and deliberately not deleted, so a callback arriving on a client thread
// while the process ends still finds a live mutex.
Received& Host() {
  static Received* received = new Received;
  return *received;
}

// Ownership of both strings comes with the call, so they are released here with free. The text is
// dropped, which is why no test in this file checks the client's log.
void HostLog(char* text, char* location) {
  free(text);
  free(location);
}

// Packs the flattened arguments back into a NetworkEvent. The braces fill it by position, so their
// order has to follow that type's own order.
void HostNetworkEvent(int32_t code, int32_t platform_error,
                      bool authorization_sent, int64_t elapsed_ms) {
  absl::MutexLock lock(&Host().mu);
  Host().network_events.push_back(
      {code, platform_error, authorization_sent, elapsed_ms});
}

// Pushes the outcome and its thread under one lock, so a waiter that sees the new completion also
// finds the matching thread at the back of the other vector.
void HostCompletion(bool success) {
  absl::MutexLock lock(&Host().mu);
  Host().completions.push_back(success);
  Host().completion_threads.push_back(std::this_thread::get_id());
}

class WrapperSyncTest : public ::testing::Test {
 protected:
  // The certificates are made once and shared by the suite's tests. A failed assertion only
  // returns from this function, leaving certificates_ null for SetUp to notice.
  static void SetUpTestSuite() {
    certificate_folder_ = new kest::win32::testing::TempFolder();
    absl::StatusOr<kest::services::DevCertificates> made =
        kest::services::EnsureDevCertificates(
            certificate_folder_->Child("certs"));
    ASSERT_TRUE(made.ok()) << made.status();
    certificates_ = new kest::services::DevCertificates(*made);
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete certificate_folder_;
  }

  void SetUp() override {
    // Null when SetUpTestSuite gave up; the next line would dereference it.
    ASSERT_NE(certificates_, nullptr);
    kest::wininet::SetAdditionalCaFileForTesting(certificates_->ca_path);
    {
      // Host() outlives the single test, and leftovers from an earlier one would upset checks such
      // as events.size() being 1.
      absl::MutexLock lock(&Host().mu);
      Host().completions.clear();
      Host().completion_threads.clear();
      Host().network_events.clear();
    }
    // The service gets the path, not the text, so the file is written before the service exists
    // and a test can still change it afterwards through WriteFlags.
    flag_path_ = folder_.Child("flags.txt");
    WriteFlags(kFlags);
    service_ = std::make_unique<kest::services::ConfigService>(
        flag_path_, [](const std::string&) {});
    listener_ = std::make_unique<kest::services::HttpsListener>(*certificates_);
    // Records each decoded request, then answers as the stand-in does.
    listener_->server().Post(
        kest::services::kConfigPath,
        [this](const httplib::Request& request, httplib::Response& response) {
          // A body that does not parse is answered but not recorded. Recording comes before
          // Handle, so once the client has its response, the request is already visible to
          // requests().
          experiments::skewbeam::ExperimentsAndConfigsRequest decoded;
          if (decoded.ParseFromString(request.body)) {
            absl::MutexLock lock(&mu_);
            requests_.push_back(decoded);
          }
          service_->Handle(request, response);
        });
    ASSERT_TRUE(listener_->Start(0).ok());
    // The port is known only after Start, and the flag has to be in place before a test creates
    // its client.
    SetFlag("config_service_host",
            absl::StrCat("localhost:", listener_->port()));
    // The event logger's uploads never run within a test (60 s period).
    SetFlag("eventlog_service_host", "127.0.0.1:1");
  }

  // Tests that free the client themselves set client_ to null, so it is not freed twice here. The
  // client goes first, while the listener can still answer it.
  void TearDown() override {
    if (client_ != nullptr) ffi_FreeVantarelClient(client_);
    listener_->Stop();
    kest::wininet::SetAdditionalCaFileForTesting("");
  }

  // Finds the flag by name through reflection, so this file needs no declaration of it. A failed
  // ASSERT returns from this helper only; the calling function goes on.
  static void SetFlag(const char* name, const std::string& value) {
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    ASSERT_NE(flag, nullptr) << name;
    std::string error;
    ASSERT_TRUE(flag->ParseFrom(value, &error)) << error;
  }

  // The stream is a temporary, so the text is flushed and the file closed when the statement ends,
  // before anyone reads it.
  void WriteFlags(const std::string& text) {
    std::ofstream(flag_path_, std::ios::trunc) << text;
  }

  // Places the database in the test's own folder, so the client finds no earlier data. The package
  // and account are registered before any sync, as the request is built from them.
  void CreateRegisteredClient(const uint8_t* params, int32_t params_size) {
    client_ = ffi_CreateVantarelClient(
        kClientType, nullptr, 0, 1, folder_.Child("config.db").c_str(),
        &HostLog, &HostNetworkEvent);
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(ffi_RegisterPackage(kPackage, params, params_size, client_));
    ffi_RegisterAccount(kAccount, "token-1", client_);
  }

  // Syncs with a completion and returns its outcome.
  bool SyncAndWait() {
    // Counting first keeps an earlier completion from being taken for this one: on the second call
    // in a test, before is 1 and the wait is for a size of 2. The lock is released before the
    // export is called because HostCompletion needs it.
    size_t before = 0;
    {
      absl::MutexLock lock(&Host().mu);
      before = Host().completions.size();
    }
    ffi_SyncNowIfStaleWithCallback(client_, &HostCompletion);
    absl::MutexLock lock(&Host().mu);
    // absl::Condition keeps a pointer to this lambda, so it must be a named local that outlives
    // the wait.
    auto arrived = [before]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(Host().mu) {
      return Host().completions.size() > before;
    };
    // The wait gives up the mutex while it sleeps, which lets HostCompletion push.
    EXPECT_TRUE(Host().mu.AwaitWithTimeout(absl::Condition(&arrived),
                                           absl::Seconds(30)));
    // After a timeout the vector may be empty, and back() would then be undefined. The failed
    // expectation above has already failed the test, so a caller that expects false cannot pass by
    // accident.
    if (Host().completions.size() <= before) return false;
    EXPECT_NE(Host().completion_threads.back(), std::this_thread::get_id());
    return Host().completions.back();
  }

  // Returns a copy made under the lock, so callers can walk it while the listener's threads go on
  // recording.
  std::vector<experiments::skewbeam::ExperimentsAndConfigsRequest> requests() {
    absl::MutexLock lock(&mu_);
    return requests_;
  }
  std::vector<portablevantarel::NetworkEvent> network_events() {
    absl::MutexLock lock(&Host().mu);
    return Host().network_events;
  }

  static kest::win32::testing::TempFolder* certificate_folder_;
  static kest::services::DevCertificates* certificates_;
  // Members die in reverse order, so listener_ goes before the service_ its handler calls. mu_ and
  // requests_ go even earlier, which is why TearDown stops the listener explicitly.
  kest::win32::testing::TempFolder folder_;
  std::string flag_path_;
  std::unique_ptr<kest::services::ConfigService> service_;
  std::unique_ptr<kest::services::HttpsListener> listener_;
  absl::Mutex mu_;
  std::vector<experiments::skewbeam::ExperimentsAndConfigsRequest> requests_
      ABSL_GUARDED_BY(mu_);
  PortableVantarelClient* client_ = nullptr;
};

kest::win32::testing::TempFolder* WrapperSyncTest::certificate_folder_ =
    nullptr;
kest::services::DevCertificates* WrapperSyncTest::certificates_ = nullptr;

TEST_F(WrapperSyncTest, FirstSyncStoresTheConfigurationAndTheNextIsNotDue) {
  // The zero in the middle shows that params_size, not a terminator, decides how many bytes are
  // registered.
  const uint8_t params[] = {1, 2, 0, 4, 5};
  CreateRegisteredClient(params, 5);
  // Whole seconds on both sides of the sync. Within one second, before, last_sync and after may
  // all be equal, hence the inclusive bounds below.
  const int64_t before = absl::ToUnixSeconds(absl::Now());
  ASSERT_TRUE(SyncAndWait());
  const int64_t after = absl::ToUnixSeconds(absl::Now());

  std::vector<experiments::skewbeam::ExperimentsAndConfigsRequest> sent =
      requests();
  ASSERT_EQ(sent.size(), 1u);
  // One entry without an account and one for the registered account, each
  // with exactly the registered bytes.
  ASSERT_EQ(sent[0].application_request_size(), 2);
  for (const auto& entry : sent[0].application_request()) {
    // The explicit length 5 matters: built from the literal alone, the string would end at \x00
    // and hold 2 bytes.
    EXPECT_EQ(entry.application_properties(),
              std::string("\x01\x02\x00\x04\x05", 5));
  }
  std::vector<portablevantarel::NetworkEvent> events = network_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 200);
  EXPECT_EQ(events[0].platform_error, 0);
  EXPECT_TRUE(events[0].authorization_sent);

  const int64_t last_sync = ffi_GetLastSyncTime(client_);
  EXPECT_GE(last_sync, before);
  EXPECT_LE(last_sync, after);

  StringHandle* handle = nullptr;
  ASSERT_TRUE(ffi_GetLatestConfiguration(kPackage, kAccount, &handle, client_));
  ASSERT_NE(handle, nullptr);
  // A second read of the unchanged configuration: the same bytes in a handle
  // of its own.
  StringHandle* again = nullptr;
  ASSERT_TRUE(ffi_GetLatestConfiguration(kPackage, kAccount, &again, client_));
  ASSERT_NE(again, nullptr);
  // Both handles are alive here, so separate strings must have separate addresses. Deleting one
  // must leave the other readable, as the rest of the test relies on.
  EXPECT_NE(ffi_GetHandleBytes(again), ffi_GetHandleBytes(handle));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ffi_GetHandleBytes(again)),
                        ffi_GetHandleSize(again)),
            std::string(reinterpret_cast<const char*>(ffi_GetHandleBytes(handle)),
                        ffi_GetHandleSize(handle)));
  ffi_DeleteHandle(again);

  // Not due again: the completion reports success without a request.
  EXPECT_TRUE(SyncAndWait());
  EXPECT_EQ(requests().size(), 1u);

  // The handle does not depend on the client.
  ffi_FreeVantarelClient(client_);
  client_ = nullptr;
  experiments::vantarel::cpp_proto::ConfigurationPackage package;
  ASSERT_TRUE(package.ParseFromArray(ffi_GetHandleBytes(handle),
                                     static_cast<int>(ffi_GetHandleSize(handle))));
  // Parsing alone would accept redundant encoding; equal sizes show that the handle holds nothing
  // beyond the message.
  EXPECT_EQ(ffi_GetHandleSize(handle), package.ByteSizeLong());
  EXPECT_EQ(package.name(), kPackage);
  EXPECT_THAT(package.flags(), Contains(Key("max_players")));
  EXPECT_THAT(package.flags(), Contains(Key("greeting")));
  ffi_DeleteHandle(handle);
}

TEST_F(WrapperSyncTest, ServerErrorFailsTheSync) {
  WriteFlags(absl::StrCat("status 503\n", kFlags));
  CreateRegisteredClient(nullptr, 0);
  EXPECT_FALSE(SyncAndWait());
  std::vector<portablevantarel::NetworkEvent> events = network_events();
  // Asks for at least one event instead of exactly one, so repeated attempts would not fail the
  // test.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].code, 503);
  EXPECT_EQ(ffi_GetLastSyncTime(client_), 0);
  StringHandle* handle = nullptr;
  EXPECT_FALSE(ffi_GetLatestConfiguration(kPackage, kAccount, &handle, client_));
  EXPECT_EQ(handle, nullptr);
  // Registered without params: the request carries empty properties.
  std::vector<experiments::skewbeam::ExperimentsAndConfigsRequest> sent =
      requests();
  ASSERT_FALSE(sent.empty());
  ASSERT_GT(sent[0].application_request_size(), 0);
  for (const auto& entry : sent[0].application_request()) {
    EXPECT_EQ(entry.application_properties(), "");
  }
}

// A later client on the same file starts from what the first one stored,
// unless the file was damaged in between: then it starts afresh and syncs.
TEST_F(WrapperSyncTest, LaterClientStartsFromTheStoredDatabase) {
  struct Case {
    const char* name;
    bool corrupt;
  };
  for (const Case c : {Case{"kept", false}, Case{"corrupted", true}}) {
    SCOPED_TRACE(c.name);
    // A file per case, "kept.db" and "corrupted.db"; with a shared one the second case's first
    // client would start from the first case's data.
    const std::string path = folder_.Child(absl::StrCat(c.name, ".db"));
    auto create = [&] {
      client_ = ffi_CreateVantarelClient(kClientType, nullptr, 0, 1,
                                         path.c_str(), &HostLog,
                                         &HostNetworkEvent);
      ASSERT_NE(client_, nullptr);
      ASSERT_TRUE(ffi_RegisterPackage(kPackage, nullptr, 0, client_));
      ffi_RegisterAccount(kAccount, "token-1", client_);
    };
    create();
    ASSERT_TRUE(SyncAndWait());
    const int64_t last_sync = ffi_GetLastSyncTime(client_);
    ffi_FreeVantarelClient(client_);
    client_ = nullptr;
    // Runs after the client is freed, and the temporary stream closes the file before the second
    // client opens it.
    if (c.corrupt) std::ofstream(path, std::ios::trunc) << "not a database";

    // requests_ grows across both cases, so only the difference counts: "kept" goes from 1 to 1,
    // "corrupted" from 2 to 3.
    const size_t requests_before = requests().size();
    create();
    EXPECT_EQ(ffi_GetLastSyncTime(client_), c.corrupt ? 0 : last_sync);
    StringHandle* handle = nullptr;
    EXPECT_EQ(ffi_GetLatestConfiguration(kPackage, kAccount, &handle, client_),
              !c.corrupt);
    // In the corrupted case the handle is still null, which the export ignores.
    ffi_DeleteHandle(handle);
    EXPECT_TRUE(SyncAndWait());
    EXPECT_EQ(requests().size(), requests_before + (c.corrupt ? 1 : 0));
    // Freed inside the loop because the next pass overwrites client_.
    ffi_FreeVantarelClient(client_);
    client_ = nullptr;
  }
}

}  // namespace
