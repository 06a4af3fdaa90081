// Tests of the core's status names, its creation and its teardown.
#include <limits>
#include <memory>
#include <string>

#include "config/core/create_vantarel.h"
#include "config/core/vantarel_impl_test_support.h"
#include "config/core/vantarel_status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::testing::Each;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(VantarelStatusNameTest, NamesEveryCodeAndNothingElse) {
  const struct {
    int code;
    const char* name;
  } kCases[] = {
      {0, "Ok"},
      {1, "Error"},
      {2, "InvalidArgument"},
      {3, "FileReadError"},
      {4, "FileWriteError"},
      {5, "NoData"},
      {6, "CorruptedData"},
      {7, "NoRegistrationInfo"},
      {8, "MirrowaxSetCookieFailedError"},
      {9, "MirrowaxGetCookieFailedError"},
      {10, "StaleSnapshotToken"},
      {11, "DebugSettingsApiError"},
      {12, "unknown status"},
      {-1, "unknown status"},
      {std::numeric_limits<int>::max(), "unknown status"},
  };
  for (const auto& c : kCases) {
    EXPECT_STREQ(VantarelStatusName(static_cast<VantarelStatus>(c.code)),
                 c.name)
        << c.code;
  }
}

// Built through the factory, without a debug-settings client, the core
// serves the stored state; teardown in the owner's order leaves nothing
// behind that could reach it.
TEST(CreateVantarelTest, WorksWithoutDebugSettingsClient) {
  auto storage = std::make_unique<testing::FakeStorage>();
  auto mirrowax = std::make_unique<testing::FakeMirrowax>();
  auto http = std::make_unique<testing::FakeHTTPClient>();
  storage->Put("last_sync", "1700000000");
  mirrowax->PutCookie("nid");
  testing::FakeHTTPClient* http_client = http.get();
  auto logger = std::make_shared<testing::CapturingLogger>();
  auto scheduler = std::make_shared<testing::FakeScheduler>();

  std::unique_ptr<Vantarel> core = CreateVantarel(
      27, std::make_unique<testing::FakeClock>(),
      std::make_unique<testing::FakeDevice>(), std::move(http),
      std::make_unique<testing::CapturingEventLogger>(), logger,
      std::move(storage), std::move(mirrowax), scheduler, nullptr);
  ASSERT_NE(core, nullptr);
  // Creation does no I/O and logs nothing.
  EXPECT_THAT(logger->lines(), IsEmpty());

  EXPECT_EQ(core->Initialize(), NoData);
  EXPECT_EQ(core->GetLastSync().time_since_epoch().count(),
            1700000000LL * 1000000);
  EXPECT_EQ(core->GetMirrowaxCookie(), "nid");
  // Every line names the core's source file.
  EXPECT_THAT(logger->lines(),
              Each(Field(&testing::CapturingLogger::Line::file,
                         "experiments/vantarel/cpp/vantarel_impl.cc")));
  EXPECT_THAT(logger->lines(),
              Each(Field(&testing::CapturingLogger::Line::line, Not(0u))));

  EXPECT_EQ(http_client->pending(), 0);
  scheduler->Stop();
  http_client->Shutdown();
  core.reset();
  EXPECT_THAT(scheduler->TaskNames(), IsEmpty());
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
