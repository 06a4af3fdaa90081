// The logger, store and uploader end to end: log requests posted through the
// network stack to a loopback HTTPS server that parses them and answers.
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "eventlog/portable_tallyrun_uploader.h"
#include "eventlog/store/in_memory_log_store.h"
#include "eventlog/tallyrun_logger.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http/orvo_http_client.h"
#include "net/network/testing/test_servers.h"
#include "platform/wininet/testing/additional_ca.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::testing::ElementsAre;

struct Received {
  LogRequest request;
  std::string authorization;
};

class UploaderLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    // Set before a client connects, so that the test server's certificate can be verified.
    kest::wininet::SetAdditionalCaFileForTesting(certificates_.ca_path());
    server_ = std::make_unique<orvo::net::testing::LoopbackServer>(
        certificates_.cert_path(), certificates_.key_path());
    // Handlers run on the server's threads while the test body runs on its own, which is why
    // received_ is guarded by mu_.
    server_->server().Post(
        "/log", [this](const httplib::Request& in, httplib::Response& out) {
          Received received;
          // A body that does not parse is not recorded. The 400 becomes INVALID_ARGUMENT in the
          // uploader, so the upload in the test fails visibly.
          if (!received.request.ParseFromString(in.body)) {
            out.status = 400;
            return;
          }
          received.authorization = in.get_header_value("Authorization");
          {
            absl::MutexLock lock(&mu_);
            received_.push_back(std::move(received));
          }
          LogResponse response;
          // The uploader adds these 5000 milliseconds to the time at which it handles the answer
          // and refuses requests until then.
          response.set_next_request_wait_millis(5000);
          out.set_content(response.SerializeAsString(), "application/x-protobuf");
        });
    server_->server().Post("/stall", [this](const httplib::Request&,
                                            httplib::Response& out) {
      // Keeps the request unanswered until TearDown calls Release, so a test can destroy the
      // uploader while it is in flight.
      server_->WaitForRelease();
      out.set_content("", "application/x-protobuf");
    });
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // Lets a handler blocked in /stall return before the fixture's members are destroyed.
    server_->Release();
    kest::wininet::SetAdditionalCaFileForTesting("");
  }

  // Returns a copy, so the test can inspect it without the lock while handlers may still add
  // requests.
  std::vector<Received> received() {
    absl::MutexLock lock(&mu_);
    return received_;
  }

  static LogStore* NewStore(absl::string_view account) {
    LogStoreConfig config;
    config.log_context.set_account_name(std::string(account));
    config.log_context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
    config.log_context.mutable_client_info()->set_client_type(
        ClientInfo::DESKTOP_SERVICES);
    // Far more than the tests log, so one read takes all the events and one request carries them.
    config.max_events_per_read = 1000;
    return *InMemoryLogStore::Create(config);
  }

  orvo::net::testing::TestCertificates certificates_;
  std::unique_ptr<orvo::net::testing::LoopbackServer> server_;
  absl::Mutex mu_;
  std::vector<Received> received_ ABSL_GUARDED_BY(mu_);
};

TEST_F(UploaderLoopbackTest, UploadsLoggedEventsAndHonoursTheAnswer) {
  LogStore* store = NewStore("loopback-upload");
  TallyrunLogger logger(store);
  for (const char* payload : {"one", "two", "three"}) {
    ASSERT_TRUE(logger.Log(payload).ok());
  }
  PortableTallyrunUploader uploader(std::make_unique<OrvoHttpClient>(),
                                    [] { return "tok"; }, server_->Url("/log"));
  // Taken before the upload, as a lower bound for the request time. The uploader built below the
  // default clock argument uses the real clock, so the two are comparable.
  const int64_t before = absl::ToUnixMillis(absl::Now());
  ASSERT_TRUE(uploader.UploadWithTimeout(store, absl::Seconds(60)).ok());

  std::vector<Received> got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Bearer tok");
  const LogRequest& request = got[0].request;
  EXPECT_EQ(request.log_source(), LogSourceEnum::DESKTOP_SERVICES);
  EXPECT_EQ(request.client_info().client_type(), ClientInfo::DESKTOP_SERVICES);
  EXPECT_GE(request.request_time_ms(), before);
  std::vector<std::string> payloads;
  for (const LogEvent& event : request.log_event()) {
    payloads.push_back(event.source_extension());
  }
  EXPECT_THAT(payloads, ElementsAre("one", "two", "three"));
  // A null set means that the store is empty: the OK answer made the uploader remove the batch.
  EXPECT_EQ(*store->ReadEvents(), nullptr);

  // The answer asked for five seconds: the next upload is refused at once.
  ASSERT_TRUE(logger.Log("four").ok());
  // No timeout is needed, since a refusal makes the future ready at once. The check relies on
  // running within five seconds of the first answer.
  EXPECT_EQ(uploader.Upload(store).code(), absl::StatusCode::kFailedPrecondition);
  // The count is unchanged, so the refusal came from the uploader and not from the server.
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(UploaderLoopbackTest, DestructionCancelsAStalledRequest) {
  LogStore* store = NewStore("loopback-stall");
  ASSERT_TRUE(TallyrunLogger(store).Log("stalled").ok());
  // Held by pointer so that the test chooses the moment of destruction, while the server is still
  // stalling.
  auto uploader = std::make_unique<PortableTallyrunUploader>(
      std::make_unique<OrvoHttpClient>(), [] { return ""; },
      server_->Url("/stall"));
  // A zero timeout polls once after the request has been started, and /stall cannot have answered
  // by then.
  EXPECT_EQ(uploader->UploadWithTimeout(store, absl::ZeroDuration()).code(),
            absl::StatusCode::kDeadlineExceeded);
  // Returns without the server having answered; the events stay.
  uploader.reset();
  // The timeout returned before the removal step, so reading again yields the same single event.
  std::unique_ptr<LogEventSet> left = *store->ReadEvents();
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->GetLogEvents().size(), 1u);
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
