// The host callables: the texts and the heap strings the host's log function
// receives, and the fields of a network event.
#include "config/client/exports/host_callables.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace portablevantarel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays the host behind both callables and checks what its C functions receive. Such functions
// cannot capture state, so they record into process-wide containers, which outlive each test and
// must be cleared before use. The log functions' records are guarded by a mutex, and the strings
// are copied before they are freed.
struct HostLog {
  absl::Mutex mu;
  std::vector<std::string> texts ABSL_GUARDED_BY(mu);
  std::vector<std::string> locations ABSL_GUARDED_BY(mu);
};

// Allocated once and never deleted, so it stays usable until the process ends, whatever the order
// of static destruction.
HostLog& Received() {
  static HostLog* log = new HostLog;
  return *log;
}

// Plays the host: copies both strings and frees them with the C heap's free,
// as ffi_FreeHandle does.
void HostLogFunction(char* text, char* location) {
  HostLog& log = Received();
  {
    absl::MutexLock lock(&log.mu);
    log.texts.emplace_back(text);
    log.locations.emplace_back(location);
  }
  std::free(text);
  std::free(location);
}

class HostLogCallableTest : public ::testing::Test {
 protected:
  // Lines recorded by an earlier test would otherwise be counted in this one.
  void SetUp() override {
    absl::MutexLock lock(&Received().mu);
    Received().texts.clear();
    Received().locations.clear();
  }
  std::vector<std::string> Texts() {
    absl::MutexLock lock(&Received().mu);
    return Received().texts;
  }
  std::vector<std::string> Locations() {
    absl::MutexLock lock(&Received().mu);
    return Received().locations;
  }
};

// Covers the four named severities and a value on either side of them. Both 7 and -1 take the
// default branch, and 3 only names the line FATAL without ending the process.
TEST_F(HostLogCallableTest, FormatsSeverityMessageAndLocation) {
  struct Case {
    int severity;
    const char* text;
  };
  const Case cases[] = {
      {0, "INFO: hello"},    {1, "WARNING: hello"},
      {2, "ERROR: hello"},   {3, "FATAL: hello"},
      {7, "UNKNOWN_SEVERITY: hello"}, {-1, "UNKNOWN_SEVERITY: hello"},
  };
  PortableVantarelClient::LogCallable log = MakeHostLogCallable(&HostLogFunction);
  for (const Case& c : cases) {
    log(c.severity, "hello", absl::SourceLocation(42, "dir/file.cc"));
  }
  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(texts[i], cases[i].text) << cases[i].severity;
  }
  for (const std::string& location : Locations()) {
    EXPECT_EQ(location, "File: dir/file.cc:42:0");
  }
}

// Percent signs and an empty message are text, never format directives.
TEST_F(HostLogCallableTest, MessageIsNotAFormat) {
  PortableVantarelClient::LogCallable log = MakeHostLogCallable(&HostLogFunction);
  // The message and the file name are arguments of the format, so their own percent signs come
  // through as they are. The second line shows that empty parts keep their separators.
  log(0, "100% %s %d", absl::SourceLocation(1, "a%s.cc"));
  log(1, "", absl::SourceLocation(0, ""));
  EXPECT_THAT(Texts(), ElementsAre("INFO: 100% %s %d", "WARNING: "));
  EXPECT_THAT(Locations(), ElementsAre("File: a%s.cc:1:0", "File: :0:0"));
}

TEST_F(HostLogCallableTest, NullFunctionDropsLines) {
  PortableVantarelClient::LogCallable log = MakeHostLogCallable(nullptr);
  log(0, "dropped", absl::SourceLocation(1, "f.cc"));
  EXPECT_THAT(Texts(), IsEmpty());
}

struct ReceivedEvent {
  int32_t code;
  int32_t platform_error;
  bool authorization_sent;
  int64_t elapsed_ms;
};
// Needs no lock, because the test calls the host function on its own thread.
std::vector<ReceivedEvent>& ReceivedEvents() {
  static auto* events = new std::vector<ReceivedEvent>;
  return *events;
}
void HostNetworkFunction(int32_t code, int32_t platform_error,
                         bool authorization_sent, int64_t elapsed_ms) {
  ReceivedEvents().push_back({code, platform_error, authorization_sent,
                              elapsed_ms});
}

TEST(HostNetworkEventCallableTest, PassesTheFieldsInOrder) {
  ReceivedEvents().clear();
  // The first two values differ, so swapped arguments would show. The elapsed time, 2 to the power
  // 40, does not fit in 32 bits and would reveal a narrowing on the way.
  MakeHostNetworkEventCallable(&HostNetworkFunction)(
      NetworkEvent{2, 12029, true, int64_t{1} << 40});
  // Called after the real function, so a size of exactly 1 below shows that this event was
  // dropped.
  MakeHostNetworkEventCallable(nullptr)(NetworkEvent{200, 0, false, 5});
  ASSERT_EQ(ReceivedEvents().size(), 1u);
  const ReceivedEvent& e = ReceivedEvents()[0];
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.platform_error, 12029);
  EXPECT_TRUE(e.authorization_sent);
  EXPECT_EQ(e.elapsed_ms, int64_t{1} << 40);
}

}  // namespace
}  // namespace portablevantarel
