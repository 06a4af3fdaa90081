// The configuration client's exports through the built libkest_native.so, as
// the host calls them, with the configuration service out of reach.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/temp_folder.h"
#include "tests/bridge/native_library.h"
#include "tests/config_client/config_client_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/thread_count.h"

namespace kest::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Drives the client's exports while both services are unreachable, which leaves argument checks,
// creation errors, logging, null clients and failing syncs to examine. Suite setup registers the
// bridge and sets the service addresses before a test creates a client. Two recorders are kept
// apart: FakeDartHost holds the library's own log lines, ClientHost what goes through the
// callbacks given to a client. Both are cleared before each test, and each fixture has its own
// temporary folder for the database.
constexpr int32_t kClientType = 4300;
constexpr int32_t kStorageVersion = 1;
constexpr char kPackage[] = "com.example.game";

using ::kest::testing::ThreadCount;

class ConfigClientExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const NativeLibrary& bridge = NativeLibrary::Get();
    // The library's own abseil lines reach the host through the bridge.
    bridge.register_dart_interop(FakeDartHost::event_function(),
                                 FakeDartHost::log_function(0),
                                 FakeDartHost::sessions_changed_function());
    // Nothing listens on port 1 of the loopback address: every request
    // fails at once.
    SetLibraryFlag("config_service_host", "127.0.0.1:1");
    SetLibraryFlag("eventlog_service_host", "127.0.0.1:1");
  }

  void SetUp() override {
    lib_ = &ConfigClientLibrary::Get();
    // An empty path means there is no folder to work in, so the test stops before it builds a
    // database path from it.
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
    FakeDartHost::Get().Reset();
    ClientHost::Get().Reset();
  }

  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the client is gone before folder_ is. A
    // test that frees the client itself must set client_ to null, or it would be freed twice here.
    if (client_ != nullptr) lib_->free_client(client_);
  }

  // Returns the client instead of storing it, so tests that expect null don't touch client_. The
  // defaults, null with size 0, mean no client info and are accepted, unlike null with size 3.
  void* CreateClient(const uint8_t* info = nullptr, int32_t info_size = 0) {
    return lib_->create(kClientType, info, info_size, kStorageVersion,
                        (dir_ + "/config.db").c_str(),
                        ClientHost::log_function(),
                        ClientHost::network_function());
  }

  Completion SyncAndWait() {
    return ClientHost::Get().SyncAndWait(*lib_, client_);
  }

  const ConfigClientLibrary* lib_ = nullptr;
  kest::win32::testing::TempFolder folder_;
  std::string dir_;
  void* client_ = nullptr;
};

TEST_F(ConfigClientExportsTest, CreateRefusesClientInfoThatDoesNotParse) {
  const uint8_t garbage[] = {0xff, 0xff, 0xff};
  struct Case {
    const char* name;
    const uint8_t* info;
    int32_t size;
  };
  const Case cases[] = {
      {"garbage", garbage, 3},
      {"null bytes with a size", nullptr, 3},
      {"negative size", garbage, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case because the matcher below expects exactly one line.
    FakeDartHost::Get().Reset();
    EXPECT_EQ(CreateClient(c.info, c.size), nullptr);
    EXPECT_THAT(FakeDartHost::Get().line_texts(),
                ElementsAre("ERROR: Failed to parse client info message "
                            "during Portable Vantarel init."));
  }
  // These failures are reported through the bridge only; the log function passed to create
  // receives nothing.
  EXPECT_THAT(ClientHost::Get().lines(), IsEmpty());
}

TEST_F(ConfigClientExportsTest, CreateReportsAFactoryFailureAndLeavesNoThread) {
  // A regular file stands where the database's parent folder should be, so the path can't be
  // opened whatever permissions the test runs with.
  const std::string blocker = dir_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  const int threads_before = ThreadCount();
  void* client = lib_->create(kClientType, nullptr, 0, kStorageVersion,
                              (blocker + "/config.db").c_str(),
                              ClientHost::log_function(),
                              ClientHost::network_function());
  EXPECT_EQ(client, nullptr);
  EXPECT_THAT(FakeDartHost::Get().line_texts(),
              Contains(StartsWith("ERROR: Failed to initialize Portable "
                                  "Vantarel client. Error: ")));
  // A failed creation returns no client that could be freed, so the library itself has to end
  // whatever threads it started.
  EXPECT_EQ(ThreadCount(), threads_before);
}

TEST_F(ConfigClientExportsTest, LogReachesTheHostAndFreeLeavesNoThread) {
  const int threads_before = ThreadCount();
  client_ = CreateClient();
  ASSERT_NE(client_, nullptr);
  // Shows that a client does start threads; otherwise the equal count after the free would prove
  // nothing.
  EXPECT_GT(ThreadCount(), threads_before);
  // Drops the lines written during creation, so the exact count of two below covers the log calls
  // alone.
  ClientHost::Get().Reset();

  // The "%s" must come out unchanged, which shows that the message is treated as text and not as a
  // format. A null message becomes an empty one, leaving just "INFO: ".
  lib_->log("hello 100%s", client_);
  lib_->log(nullptr, client_);
  const std::vector<ClientLine> lines = ClientHost::Get().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "INFO: hello 100%s");
  EXPECT_EQ(lines[1].text, "INFO: ");
  // The pattern must match the whole text: a source file ending in .cc, a line number of at least
  // 1 and a closing 0.
  EXPECT_THAT(lines[0].location, MatchesRegex("File: .+\\.cc:[1-9][0-9]*:0"));
  EXPECT_EQ(lib_->get_last_sync_time(client_), 0);

  lib_->free_client(client_);
  client_ = nullptr;
  EXPECT_EQ(ThreadCount(), threads_before);
}

TEST_F(ConfigClientExportsTest, NullHandlesAreIgnored) {
  // Calls without a client return the empty result of their type: false, 0 or nothing. The output
  // handle stays null and no line reaches the client's host.
  lib_->free_client(nullptr);
  lib_->delete_handle(nullptr);
  EXPECT_EQ(lib_->get_handle_size(nullptr), 0u);
  EXPECT_EQ(lib_->get_handle_bytes(nullptr), nullptr);
  void* handle = nullptr;
  EXPECT_FALSE(lib_->get_latest_configuration(kPackage, "", &handle, nullptr));
  EXPECT_FALSE(lib_->register_package(kPackage, nullptr, 0, nullptr));
  EXPECT_EQ(lib_->get_last_sync_time(nullptr), 0);
  lib_->register_account("a", "t", nullptr);
  lib_->sync_now_if_stale(nullptr);
  lib_->sync_now_if_stale_with_callback(nullptr,
                                        ClientHost::completion_function());
  lib_->log("x", nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_THAT(ClientHost::Get().lines(), IsEmpty());
}

TEST_F(ConfigClientExportsTest, RegisterThenReadWithoutSyncedData) {
  client_ = CreateClient();
  ASSERT_NE(client_, nullptr);
  // The zero in the middle would cut the parameters short if they were taken as a C string, so the
  // size is passed along.
  const uint8_t params[] = {1, 2, 0, 4, 5};
  EXPECT_TRUE(lib_->register_package(kPackage, nullptr, 0, client_));
  EXPECT_TRUE(lib_->register_package("com.example.other", params, 5, client_));
  EXPECT_THAT(ClientHost::Get().line_texts(),
              Contains("INFO: Registering configuration package "
                       "com.example.other with version -1"));

  ClientHost::Get().Reset();
  // A marker that is never dereferenced. Unlike a null start value, it also reveals a library that
  // writes null on failure.
  void* const untouched = reinterpret_cast<void*>(0x1234);
  void* handle = untouched;
  EXPECT_FALSE(lib_->get_latest_configuration(kPackage, nullptr, &handle,
                                              client_));
  EXPECT_EQ(handle, untouched);
  EXPECT_THAT(ClientHost::Get().line_texts(),
              ElementsAre("INFO: Failed to get latest flag configuration. "
                          "Failed to get configuration for package "
                          "com.example.game: NoData. Returning empty "
                          "configuration."));
  // With no place to store a handle, the call must return false and not write through the null
  // pointer.
  EXPECT_FALSE(lib_->get_latest_configuration(kPackage, "", nullptr, client_));
}

TEST_F(ConfigClientExportsTest, FailedSyncsReportOnTheSchedulerThread) {
  client_ = CreateClient();
  ASSERT_NE(client_, nullptr);
  ASSERT_TRUE(lib_->register_package(kPackage, nullptr, 0, client_));

  struct Step {
    const char* account;  // null: no account
    bool authorization_sent;
  };
  // Each registration replaces the accounts; the null account clears them.
  const Step steps[] = {{nullptr, false}, {"player-1", true}, {nullptr, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.account == nullptr ? "no account" : step.account);
    // Registration comes before the Reset, so lines it may log don't mix with those of the sync.
    lib_->register_account(step.account, "token-1", client_);
    ClientHost::Get().Reset();
    const Completion completion = SyncAndWait();
    EXPECT_FALSE(completion.success);
    EXPECT_NE(completion.thread, std::this_thread::get_id());
    const std::vector<ClientNetworkEvent> events =
        ClientHost::Get().network_events();
    // The number of attempts is left open, so the checks below look only at the last event.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, 2);  // failed, no response
    EXPECT_NE(events.back().platform_error, 0);
    EXPECT_EQ(events.back().authorization_sent, step.authorization_sent);
    EXPECT_GE(events.back().elapsed_ms, 0);
    EXPECT_THAT(ClientHost::Get().line_texts(),
                Contains(StartsWith("WARNING: Failed to sync now with "
                                    "skewbeam: ")));
  }
  // Three failed syncs in a row must still leave the last sync time at zero.
  EXPECT_EQ(lib_->get_last_sync_time(client_), 0);
}

TEST_F(ConfigClientExportsTest, SyncWithoutCompletionCallsNothingBack) {
  client_ = CreateClient();
  ASSERT_NE(client_, nullptr);
  // Covers both ways of leaving out the completion: the export that takes none and the one that is
  // given null.
  lib_->sync_now_if_stale(client_);
  lib_->sync_now_if_stale_with_callback(client_, nullptr);
  // A later completion is the only one reported.
  EXPECT_FALSE(SyncAndWait().success);
  // The client is freed before the count is taken, so nothing from the first two syncs can still
  // arrive.
  lib_->free_client(client_);
  client_ = nullptr;
  EXPECT_EQ(ClientHost::Get().completions().size(), 1u);
}

}  // namespace
}  // namespace kest::testing
