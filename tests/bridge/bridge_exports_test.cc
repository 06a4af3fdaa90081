// The bridge and the Dart dynamic-linking table through the built shared
// library, as the host uses them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dart/dart_api_dl.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/subprocess.h"

namespace kest::testing {
namespace {

using ::testing::ElementsAre;

// Exercises registration, the free functions and the binding of the Dart API table through the
// pointers NativeLibrary resolves. What a registration sets up lasts as long as the process, so
// first-registration behaviour is observed in child processes, one per scenario, by comparing
// their printed records. The fixture tests share this process and its one loaded library. They
// clear the fake host's records before each test, but not what earlier registrations left in the
// library.
struct FirstRegistrationCase {
  const char* scenario;
  const char* expected;
};

// The first registration of a process: it alone adds the sink and so
// logs no "already registered".
TEST(BridgeExportsTest, FirstRegistrationOfAProcess) {
  const FirstRegistrationCase cases[] = {
      {"register",
       "line 0 INFO: Successfully registered DartInterop\n"
       "event 47\n"},
      // Without a log function nothing reaches the host, but the sink is in
      // place: the next registration is not the first.
      {"null_log_then_log",
       "event 47\n"
       "--\n"
       "line 1 WARNING: DartInterop already registered\n"
       "line 1 INFO: Successfully registered DartInterop\n"
       "event 47\n"},
      {"null_event",
       "line 0 INFO: Successfully registered DartInterop\n"
       "line 0 WARNING: Tallyrun logging not yet registered; ignoring event: "
       "47\n"},
  };
  // A scenario gets its own process because a registration made for one case would make the next
  // case a repeat.
  for (const FirstRegistrationCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    SubprocessResult result =
        RunSubprocess({KEST_FIRST_REGISTRATION_CHILD, c.scenario}, {});
    // The exit code and output mean something only if the child exited by itself, so death by a
    // signal stops the test here.
    ASSERT_TRUE(result.exited) << result.signal << result.stderr_text;
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, c.expected);
  }
}

class BridgeExportsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = &NativeLibrary::Get();
    FakeDartHost::Get().Reset();
  }
  const NativeLibrary* library_ = nullptr;
};

TEST_F(BridgeExportsFixture, ReRegistrationDeliversEachLaterLineOnce) {
  FakeDartHost& host = FakeDartHost::Get();
  // This call guarantees that the next registration is a repeat, whichever tests ran before. Its
  // own records are dropped by the Reset that follows.
  library_->register_dart_interop(FakeDartHost::event_function(),
                                  FakeDartHost::log_function(0),
                                  FakeDartHost::sessions_changed_function());
  host.Reset();
  library_->register_dart_interop(FakeDartHost::event_function(),
                                  FakeDartHost::log_function(2),
                                  FakeDartHost::sessions_changed_function());
  const std::vector<HostLine> lines = host.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "WARNING: DartInterop already registered");
  EXPECT_EQ(lines[1].text, "INFO: Successfully registered DartInterop");
  // Receiver 2 on both lines shows that even the "already registered" warning goes to the newly
  // passed log function and no longer to receiver 0.
  EXPECT_EQ(lines[0].receiver, 2);
  EXPECT_EQ(lines[1].receiver, 2);
  const std::vector<HostEvent> events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 47);
  // Lines and events draw on comparable sequence numbers, so this checks that event 47 follows the
  // success line.
  EXPECT_GT(events[0].sequence, lines[1].sequence);
}

TEST_F(BridgeExportsFixture, FreeFunctionsReleaseHeapBlocksAndIgnoreNull) {
  library_->free_handle(nullptr);
  library_->free_logging_message_handle(nullptr);
  library_->free_handle(std::malloc(16));
  library_->free_logging_message_handle(strdup("line"));
}

TEST_F(BridgeExportsFixture, InitializeApiDlBindsTheHostsIsolateFunctions) {
  // Each exported symbol is the address of a pointer variable, so one dereference gives the bound
  // function. A missing export ends the process in DataSymbol, so null here means the entry is
  // unbound.
  auto pointer = [this](const char* name) {
    return *static_cast<void**>(library_->DataSymbol(name));
  };
  ASSERT_EQ(library_->initialize_api_dl(FakeDartHost::api_data()), 0);
  // The fake host's table has no Dart_PostCObject.
  EXPECT_EQ(pointer("Dart_PostCObject_DL"), nullptr);
  auto current = reinterpret_cast<Dart_CurrentIsolate_Type>(
      pointer("Dart_CurrentIsolate_DL"));
  auto exit = reinterpret_cast<Dart_ExitIsolate_Type>(
      pointer("Dart_ExitIsolate_DL"));
  auto enter = reinterpret_cast<Dart_EnterIsolate_Type>(
      pointer("Dart_EnterIsolate_DL"));
  ASSERT_NE(current, nullptr);
  ASSERT_NE(exit, nullptr);
  ASSERT_NE(enter, nullptr);

  // The isolate is just a marker value that the test never dereferences. It reappears as 0xab10 in
  // the recorded EnterIsolate call.
  const auto isolate = reinterpret_cast<Dart_Isolate>(uintptr_t{0xab10});
  FakeDartHost::SetCurrentIsolate(isolate);
  // The isolate has to be read before the exit, because afterwards the thread has no current one
  // to hand to enter.
  const Dart_Isolate remembered = current();
  exit();
  EXPECT_EQ(FakeDartHost::CurrentIsolateOfThisThread(), nullptr);
  enter(remembered);
  EXPECT_EQ(FakeDartHost::CurrentIsolateOfThisThread(), isolate);
  EXPECT_THAT(FakeDartHost::Get().isolate_calls(),
              ElementsAre("CurrentIsolate", "ExitIsolate", "EnterIsolate(0xab10)"));
}

TEST_F(BridgeExportsFixture, InitializeApiDlRefusesAnotherMajorVersion) {
  ASSERT_EQ(library_->initialize_api_dl(FakeDartHost::api_data()), 0);
  const DartApiEntry no_functions[] = {{nullptr, nullptr}};
  DartApi other{3, 0, no_functions};
  EXPECT_EQ(library_->initialize_api_dl(&other), -1);
  // The pointer bound by the first, accepted call must survive the refused one.
  EXPECT_NE(*static_cast<void**>(library_->DataSymbol("Dart_EnterIsolate_DL")),
            nullptr);
}

}  // namespace
}  // namespace kest::testing
