// The configuration client's exports through the built libkest_native.so
// against the service stand-ins running as a child process: real HTTPS, a
// real SQLite file and protected stored values.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "tests/bridge/native_library.h"
#include "tests/config_client/config_client_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/services_process.h"
#include "tests/support/thread_count.h"

namespace kest::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Runs clients of the library against one service process that the whole suite shares. Suite setup
// starts that process and then points the library's host and CA flags at it. Each test gets its
// own folder and database, writes the flag file, creates and registers a client, syncs and decodes
// what the client hands back through handles. Results are checked from two sides: what ClientHost
// recorded in this process, and the lines the service printed. Thread counts taken before a client
// exists and after it is freed show whether it left threads behind.
constexpr int32_t kClientType = 4300;
constexpr int32_t kStorageVersion = 1;
constexpr char kPackage[] = "com.example.game";
constexpr char kAccount[] = "player-1";
// Marks the service's line for a configuration request. The service outlives single tests, so
// tests note the count first and then wait for that count plus the requests they expect.
constexpr char kConfigLine[] = "config: ";
// The library registers this schema in the process's protobuf pool.
constexpr char kPackageMessage[] =
    "experiments.vantarel.cpp_proto.ConfigurationPackage";

// One partition with five flags, each of a different type, so a single sync covers every value
// kind that the first test compares.
constexpr char kFlags[] = R"(cookie dev-cookie-1
package com.example.game
experiment_token exp-token-1
partition 1 partition-1-v1
int max_players 8
bool show_news true
float drop_rate 0.25
string greeting Welcome back!
extension settings 0a0568656c6c6f
)";

// A file that can't be opened gives an empty string instead of an error, so callers have to check
// for emptiness themselves.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A configuration handed to the host, decoded through the library's own
// schema: the package name and each flag's value as short text.
struct Configuration {
  // Stays empty when decoding fails, so later comparisons of the name or flags fail too.
  std::string name;
  std::map<std::string, std::string> flags;
};

// Builds the message at run time from the registered schema, so the test needs no generated class
// for it. Problems are recorded with ADD_FAILURE because a function that returns a value can't use
// the ASSERT macros; the caller then goes on with an empty Configuration.
Configuration Decode(const std::string& bytes) {
  namespace pb = ::google::protobuf;
  const pb::Descriptor* descriptor =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
          kPackageMessage);
  if (descriptor == nullptr) {
    ADD_FAILURE() << "no schema " << kPackageMessage;
    return {};
  }
  // The factory owns the prototype and must outlive messages made from it. Declared first, it is
  // destroyed after the message.
  pb::DynamicMessageFactory factory;
  std::unique_ptr<pb::Message> message(factory.GetPrototype(descriptor)->New());
  if (!message->ParseFromString(bytes)) {
    ADD_FAILURE() << "configuration does not parse";
    return {};
  }
  const pb::Reflection* reflection = message->GetReflection();
  Configuration configuration;
  configuration.name =
      reflection->GetString(*message, descriptor->FindFieldByName("name"));
  const pb::FieldDescriptor* flags = descriptor->FindFieldByName("flags");
  // Entries are read as ordinary messages: field 1 is the key and field 2 the value message. If a
  // key came twice, the later entry would win.
  for (int i = 0; i < reflection->FieldSize(*message, flags); ++i) {
    const pb::Message& entry =
        reflection->GetRepeatedMessage(*message, flags, i);
    const pb::Reflection* entry_reflection = entry.GetReflection();
    const pb::Descriptor* entry_descriptor = entry.GetDescriptor();
    const std::string key = entry_reflection->GetString(
        entry, entry_descriptor->FindFieldByNumber(1));
    // The short text includes the name of the field that is set, so "long_value: 8" checks the
    // value's type as well as its number.
    configuration.flags[key] =
        entry_reflection
            ->GetMessage(entry, entry_descriptor->FindFieldByNumber(2))
            .ShortDebugString();
  }
  return configuration;
}

// The folder and the service process are static and live for the suite, while the client, its
// database folder and the thread baseline belong to one test. A test may free its client early,
// because FreeClient can be called again without effect.
class ConfigClientEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NativeLibrary::Get().register_dart_interop(
        FakeDartHost::event_function(), FakeDartHost::log_function(0),
        FakeDartHost::sessions_changed_function());
    std::string pattern = ::testing::TempDir() + "config_e2e_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // the string then holds the real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    suite_dir_ = new std::string(pattern);
    // The flag file must exist under its final path before the service is started with that path.
    // FlagPath dereferences suite_dir_, so the folder has to be set first.
    WriteFlags("");
    std::string error;
    // Ownership passes from the returned smart pointer to the static raw pointer, which
    // TearDownTestSuite deletes. On failure the pointer stays null, and SetUp then fails each test
    // before it uses the service.
    services_ = ServicesProcess::Start(KEST_SERVICES_PROGRAM, FlagPath(),
                                       *suite_dir_ + "/certs", &error)
                    .release();
    ASSERT_NE(services_, nullptr) << error;
    // The ports and the CA file are known only once the process is running, so these flags can't
    // be set earlier.
    SetLibraryFlag("config_service_host",
                   absl::StrCat("localhost:", services_->config_port()));
    SetLibraryFlag("eventlog_service_host",
                   absl::StrCat("localhost:", services_->eventlog_port()));
    SetLibraryFlag("test_ca_file", services_->ca_file());
  }

  static void TearDownTestSuite() {
    SetLibraryFlag("test_ca_file", "");
    if (services_ != nullptr) {
      EXPECT_TRUE(services_->Stop());
    }
    delete services_;
    services_ = nullptr;
    std::error_code ignored;
    // The error code overload reports failure without throwing, so a leftover file doesn't turn
    // the cleanup into a test error. The service is stopped by then and no longer uses the folder.
    std::filesystem::remove_all(*suite_dir_, ignored);
    delete suite_dir_;
    suite_dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(services_, nullptr);
    lib_ = &ConfigClientLibrary::Get();
    std::string pattern = *suite_dir_ + "/test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The service reads its flag file again for every request.
    WriteFlags(kFlags);
    ClientHost::Get().Reset();
    // Taken before the test creates a client, so any surplus at the end comes from what the test
    // itself started.
    threads_before_ = ThreadCount();
  }

  void TearDown() override {
    // The client has to go first, since its own threads would otherwise count as left over.
    FreeClient();
    EXPECT_EQ(ThreadCount(), threads_before_);
  }

  static std::string FlagPath() { return *suite_dir_ + "/flags.txt"; }
  static void WriteFlags(const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the complete text is on disk
    // before the next request makes the service read it.
    std::ofstream(FlagPath(), std::ios::trunc) << text;
  }

  std::string DatabasePath() const { return dir_ + "/config.db"; }

  void CreateClient() {
    // Null client info with size 0 means that none is given. The path string is a temporary that
    // lives only until the call returns.
    client_ = lib_->create(kClientType, nullptr, 0, kStorageVersion,
                           DatabasePath().c_str(), ClientHost::log_function(),
                           ClientHost::network_function());
    ASSERT_NE(client_, nullptr);
  }
  void CreateRegisteredClient() {
    // A fatal assertion leaves only the function it stands in, so without this wrapper the
    // registration would go on with a null client.
    ASSERT_NO_FATAL_FAILURE(CreateClient());
    ASSERT_TRUE(lib_->register_package(kPackage, nullptr, 0, client_));
  }
  void FreeClient() {
    if (client_ != nullptr) lib_->free_client(client_);
    // Clearing the pointer lets a test free its client midway and TearDown call this again without
    // a double free.
    client_ = nullptr;
  }

  Completion SyncAndWait() {
    return ClientHost::Get().SyncAndWait(*lib_, client_);
  }

  // The latest configuration for `account`, through a handle that is
  // deleted before returning; nullopt when the client has none.
  std::optional<Configuration> LatestConfiguration(const char* account) {
    // Starts as null so that the failure branch can tell whether the library wrote to it.
    void* handle = nullptr;
    if (!lib_->get_latest_configuration(kPackage, account, &handle, client_)) {
      EXPECT_EQ(handle, nullptr);
      return std::nullopt;
    }
    // The bytes are copied by size, not up to a zero byte, and before the handle is deleted, so
    // decoding never touches memory that belongs to the handle.
    std::string bytes(
        reinterpret_cast<const char*>(lib_->get_handle_bytes(handle)),
        lib_->get_handle_size(handle));
    lib_->delete_handle(handle);
    return Decode(bytes);
  }

  static std::string* suite_dir_;
  static ServicesProcess* services_;
  const ConfigClientLibrary* lib_ = nullptr;
  std::string dir_;
  void* client_ = nullptr;
  int threads_before_ = 0;
};

std::string* ConfigClientEndToEndTest::suite_dir_ = nullptr;
ServicesProcess* ConfigClientEndToEndTest::services_ = nullptr;

TEST_F(ConfigClientEndToEndTest, FirstSyncStoresTypedValuesAndTheNextIsNotDue) {
  ASSERT_NO_FATAL_FAILURE(CreateRegisteredClient());
  lib_->register_account(kAccount, "token-1", client_);
  const int lines_before = services_->CountLines(kConfigLine);
  // Both clock readings are cut to whole seconds and surround the sync, so the stored time must
  // lie between them, with both ends included.
  const int64_t before = absl::ToUnixSeconds(absl::Now());
  const Completion first = SyncAndWait();
  const int64_t after = absl::ToUnixSeconds(absl::Now());
  EXPECT_TRUE(first.success);
  // The completion runs on one of the library's threads and not inside the call made by this one.
  EXPECT_NE(first.thread, std::this_thread::get_id());

  // One application request without an account and one for the account.
  ASSERT_TRUE(services_->WaitForLines(kConfigLine, lines_before + 2));
  const std::vector<std::string> lines = services_->Lines();
  // The client type appears as "c=4300", and "account -1" stands for the request without an
  // account. The 5 flags are the five value lines of kFlags. The other request carries one token
  // and refers to it by index 0.
  EXPECT_THAT(lines,
              Contains(AllOf(HasSubstr("c=4300"), HasSubstr("account -1"),
                             HasSubstr("-> 1 partitions, 5 flags"))));
  EXPECT_THAT(lines, Contains(AllOf(HasSubstr("1 account tokens"),
                                    HasSubstr("account 0"))));
  std::vector<ClientNetworkEvent> events = ClientHost::Get().network_events();
  // The two requests printed by the service reach the host as a single network event, so the event
  // count is not the count of request lines.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 200);
  EXPECT_EQ(events[0].platform_error, 0);
  // The sync carries the account's token. Without a registered account this is false, as
  // ServerAnswersReachTheHost checks.
  EXPECT_TRUE(events[0].authorization_sent);
  const int64_t last_sync = lib_->get_last_sync_time(client_);
  EXPECT_GE(last_sync, before);
  EXPECT_LE(last_sync, after);

  // The empty account reads the slot of the request made without an account. Both slots must hold
  // the same five values.
  for (const char* account : {"", kAccount}) {
    SCOPED_TRACE(account);
    const std::optional<Configuration> configuration =
        LatestConfiguration(account);
    ASSERT_TRUE(configuration.has_value());
    EXPECT_EQ(configuration->name, kPackage);
    // The matcher rejects missing and extra flags alike. An int comes back as a long and a float
    // as a double; 0.25 has an exact binary form, so its printed text is stable.
    EXPECT_THAT(configuration->flags,
                UnorderedElementsAre(
                    Pair("max_players", "long_value: 8"),
                    Pair("show_news", "bool_value: true"),
                    Pair("drop_rate", "double_value: 0.25"),
                    Pair("greeting", "string_value: \"Welcome back!\""),
                    Pair("settings", "bytes_value: \"\\n\\005hello\"")));
  }
  // Stored values are protected: no flag text is readable in the file.
  const std::string stored = ReadFile(DatabasePath());
  // An unreadable or empty file would pass the next check without proving anything.
  EXPECT_FALSE(stored.empty());
  EXPECT_THAT(stored, Not(HasSubstr("Welcome back!")));

  // Not due: success on the same scheduler thread, and nothing sent.
  const Completion second = SyncAndWait();
  EXPECT_TRUE(second.success);
  EXPECT_EQ(second.thread, first.thread);
  EXPECT_EQ(ClientHost::Get().network_events().size(), 1u);
  // A new account makes the next sync due; its requests are the only ones
  // the service printed since the first sync, so the second sent none.
  lib_->register_account("player-2", "token-2", client_);
  EXPECT_TRUE(SyncAndWait().success);
  ASSERT_TRUE(services_->WaitForLines(kConfigLine, lines_before + 4));
  const std::vector<std::string> later = services_->Lines();
  // Each sync here sends two requests, so four lines are new, and the expected two with NEW_USER
  // are half of them.
  int new_user_lines = 0;
  for (const std::string& line : later) {
    if (absl::StartsWith(line, kConfigLine) &&
        absl::StrContains(line, "NEW_USER")) {
      ++new_user_lines;
    }
  }
  EXPECT_EQ(new_user_lines, 2);
  // Waiting for four lines doesn't rule out a fifth, so the exact count is checked as well.
  EXPECT_EQ(services_->CountLines(kConfigLine), lines_before + 4);
  EXPECT_EQ(ClientHost::Get().network_events().size(), 2u);

  // A handle outlives its client; freeing the client leaves no thread.
  void* handle = nullptr;
  // Fetched before the client is freed but read and deleted only afterwards, so the bytes must not
  // depend on the client.
  ASSERT_TRUE(
      lib_->get_latest_configuration(kPackage, "player-2", &handle, client_));
  FreeClient();
  EXPECT_EQ(ThreadCount(), threads_before_);
  const Configuration kept = Decode(
      std::string(reinterpret_cast<const char*>(lib_->get_handle_bytes(handle)),
                  lib_->get_handle_size(handle)));
  lib_->delete_handle(handle);
  EXPECT_EQ(kept.name, kPackage);
  EXPECT_EQ(kept.flags.size(), 5u);
}

TEST_F(ConfigClientEndToEndTest, ServerAnswersReachTheHost) {
  struct Case {
    const char* name;
    const char* settings;  // answer-wide flag file lines
    bool success;
    int32_t code;
    const char* retry_line;  // null: no retry scheduled
  };
  // Traced by the expected lines: 120 is kept, 5 is raised to 60, and "12a" schedules nothing
  // although the sync itself succeeds. A 503 with 300 still schedules a retry, while a 500 without
  // a retry value does not.
  const Case cases[] = {
      {"retry after success", "retry_after 120\n", true, 200,
       "INFO: ScheduleRetry: scheduled sync in 120 seconds."},
      {"short retry is clamped", "retry_after 5\n", true, 200,
       "INFO: ScheduleRetry: scheduled sync in 60 seconds."},
      {"malformed retry is ignored", "retry_after 12a\n", true, 200, nullptr},
      {"server error with retry", "status 503\nretry_after 300\n", false, 503,
       "INFO: ScheduleRetry: scheduled sync in 300 seconds."},
      {"server error", "status 500\n", false, 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's lines go in front of kFlags, ahead of its package line, because they apply to the
    // whole answer.
    WriteFlags(absl::StrCat(c.settings, kFlags));
    ClientHost::Get().Reset();
    // Without the previous case's database the package has no stored sync, so this one is due and
    // the zero checks for failed cases hold. In the first case there is no file yet, and the
    // ignored result allows for that.
    std::remove(DatabasePath().c_str());
    ASSERT_NO_FATAL_FAILURE(CreateRegisteredClient());
    const int lines_before = services_->CountLines(kConfigLine);

    const Completion completion = SyncAndWait();
    EXPECT_EQ(completion.success, c.success);
    EXPECT_NE(completion.thread, std::this_thread::get_id());
    // No account is registered, so a sync sends one request, not two, and no authorization.
    EXPECT_TRUE(services_->WaitForLines(kConfigLine, lines_before + 1));
    const std::vector<ClientNetworkEvent> events =
        ClientHost::Get().network_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_FALSE(events[0].authorization_sent);
    const std::vector<std::string> texts = ClientHost::Get().line_texts();
    // The expected line must match in full, whereas the absence check rejects any line that
    // mentions ScheduleRetry.
    if (c.retry_line != nullptr) {
      EXPECT_THAT(texts, Contains(c.retry_line));
    } else {
      EXPECT_THAT(texts, Not(Contains(HasSubstr("ScheduleRetry"))));
    }
    // A failed sync must leave neither a sync time nor a configuration behind, even when a retry
    // has been scheduled.
    if (c.success) {
      EXPECT_GT(lib_->get_last_sync_time(client_), 0);
      EXPECT_TRUE(LatestConfiguration("").has_value());
    } else {
      EXPECT_THAT(texts,
                  Contains("WARNING: Failed to sync now with skewbeam: Error"));
      EXPECT_EQ(lib_->get_last_sync_time(client_), 0);
      EXPECT_FALSE(LatestConfiguration("").has_value());
    }
    // A pending retry does not hold the client's threads back.
    FreeClient();
    EXPECT_EQ(ThreadCount(), threads_before_);
  }
}

TEST_F(ConfigClientEndToEndTest, CorruptedDatabaseStartsAfreshAndSyncsAgain) {
  ASSERT_NO_FATAL_FAILURE(CreateRegisteredClient());
  ASSERT_TRUE(SyncAndWait().success);
  // The client is freed before the file is overwritten, so this first damage is met when the next
  // client opens the database. The second damage further down hits a client that is running.
  FreeClient();
  std::ofstream(DatabasePath(), std::ios::trunc) << "not a database";

  const int lines_before = services_->CountLines(kConfigLine);
  // Creates the client without registering the package, so the emptied state can be seen before
  // anything is written to it.
  ASSERT_NO_FATAL_FAILURE(CreateClient());
  EXPECT_EQ(lib_->get_last_sync_time(client_), 0);
  EXPECT_FALSE(LatestConfiguration("").has_value());
  ASSERT_TRUE(lib_->register_package(kPackage, nullptr, 0, client_));
  EXPECT_TRUE(SyncAndWait().success);
  EXPECT_TRUE(services_->WaitForLines(kConfigLine, lines_before + 1));
  EXPECT_GT(lib_->get_last_sync_time(client_), 0);
  const std::optional<Configuration> configuration = LatestConfiguration("");
  ASSERT_TRUE(configuration.has_value());
  EXPECT_THAT(configuration->flags,
              Contains(Pair("max_players", "long_value: 8")));

  // Damaged while open: the failed read resets the file and schedules the
  // re-registration on the scheduler thread. Its registration syncs the
  // package anew (the service prints the request); a host registration
  // waits for the re-registration to finish, as both take the same lock.
  std::ofstream(DatabasePath(), std::ios::trunc) << "not a database either";
  // Clearing the records after the damage and before the read means that the lines searched below
  // come from the reset and what follows it.
  ClientHost::Get().Reset();
  const int lines_before_reset = services_->CountLines(kConfigLine);
  // This read is the step that discovers the damage and sets off the reset; overwriting the file
  // alone does not.
  EXPECT_FALSE(LatestConfiguration("").has_value());
  ASSERT_TRUE(services_->WaitForLines(kConfigLine, lines_before_reset + 1));
  ASSERT_TRUE(lib_->register_package(kPackage, nullptr, 0, client_));
  const std::vector<std::string> texts = ClientHost::Get().line_texts();
  // Each search starts at the previous hit, so the three lines must appear in this order, though
  // others may stand between them.
  const auto reregistering =
      std::find(texts.begin(), texts.end(),
                "INFO: Re-registering packages after storage file reset");
  ASSERT_NE(reregistering, texts.end()) << ::testing::PrintToString(texts);
  const auto registering =
      std::find(reregistering, texts.end(),
                "INFO: Registering configuration package com.example.game "
                "with version -1");
  ASSERT_NE(registering, texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(registering, texts.end(),
                      "INFO: Done re-registering packages after storage file "
                      "reset"),
            texts.end())
      << ::testing::PrintToString(texts);
  // A new account makes a sync due, which waits for the one in flight (if
  // any) and sends its own; both slots are then read back.
  lib_->register_account(kAccount, "token-1", client_);
  EXPECT_TRUE(SyncAndWait().success);
  for (const char* account : {"", kAccount}) {
    SCOPED_TRACE(account);
    const std::optional<Configuration> again = LatestConfiguration(account);
    ASSERT_TRUE(again.has_value());
    EXPECT_THAT(again->flags,
                Contains(Pair("greeting", "string_value: \"Welcome back!\"")));
  }
}

TEST_F(ConfigClientEndToEndTest,
       FreeingWithASyncPendingIsBoundedAndCallsAtMostOnce) {
  // How far the sync gets before the free is a matter of timing, so several rounds are run, and
  // both zero and one completion are accepted.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ClientHost::Get().Reset();
    std::remove(DatabasePath().c_str());
    ASSERT_NO_FATAL_FAILURE(CreateRegisteredClient());
    // Called directly instead of through SyncAndWait, which would wait for the completion and
    // leave nothing pending.
    lib_->sync_now_if_stale_with_callback(client_,
                                          ClientHost::completion_function());
    const absl::Time start = absl::Now();
    FreeClient();
    EXPECT_LT(absl::Now() - start, absl::Seconds(10));
    // Checked in every round, so a thread left by one client can't be hidden among those of the
    // next.
    EXPECT_EQ(ThreadCount(), threads_before_);
    // Whatever the completion did, it did before the free returned.
    const std::vector<Completion> completions = ClientHost::Get().completions();
    EXPECT_LE(completions.size(), 1u);
    for (const Completion& completion : completions) {
      EXPECT_NE(completion.thread, std::this_thread::get_id());
    }
  }
  // No completion of a freed client arrives later, while another syncs.
  ClientHost::Get().Reset();
  std::remove(DatabasePath().c_str());
  ASSERT_NO_FATAL_FAILURE(CreateRegisteredClient());
  EXPECT_TRUE(SyncAndWait().success);
  // Freeing before counting ends this client's own work, so the count can no longer change because
  // of it.
  FreeClient();
  EXPECT_EQ(ClientHost::Get().completions().size(), 1u);
}

}  // namespace
}  // namespace kest::testing
