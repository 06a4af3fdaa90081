// The event-logging transport over a fake HTTP client: what each log event
// and request carries, the bearer token, the service's wait and the forced
// export.
#include "metrics/transport/tallyrun_transport.h"

#include <google/protobuf/util/message_differencer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/proto/device_experiment_ids.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http/http_client.h"

namespace kest::games::metricsrecorder {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using wireless_halvern_kest_kestlog::ClientInfo;
using wireless_halvern_kest_kestlog::HttpClient;
using wireless_halvern_kest_kestlog::LogContext;
using wireless_halvern_kest_kestlog::LogEvent;
using wireless_halvern_kest_kestlog::LogRequest;
using wireless_halvern_kest_kestlog::LogResponse;
using wireless_halvern_kest_kestlog::PortableTallyrunUploader;
namespace LogSourceEnum = wireless_halvern_kest_kestlog::LogSourceEnum;

// Checks the transport against a scripted service, with the real logger, store and uploader in
// between. The fixture builds a transport whose uploader posts through a fake client; that client
// records the decoded request in a shared Service and answers with the status and wait set there.
// Tests export batches, change the answer between exports and then inspect copies of the recorded
// requests. Since the fake completes before its send call returns, no test has to wait for a
// request to arrive.
struct Request {
  std::string url;
  std::map<std::string, std::string> headers;
  LogRequest body;
};

// What the fake service saw and how it answers.
struct Service {
  absl::Mutex mu;
  std::vector<Request> requests ABSL_GUARDED_BY(mu);
  // With these defaults a test that never calls Answer sees each request succeed with no wait
  // afterwards.
  int status_code ABSL_GUARDED_BY(mu) = 200;
  int64_t wait_millis ABSL_GUARDED_BY(mu) = 0;
};

// Answers at once on the calling thread.
class FakeHttpClient : public HttpClient {
 public:
  // The service is not owned and must outlive the client.
  explicit FakeHttpClient(Service* service) : service_(service) {}

  CancelFunction SendPostHttpRequestAsync(
      std::string url, std::string body,
      std::map<std::string, std::string> headers,
      Completion completion) override {
    HttpResponse response;
    {
      absl::MutexLock lock(&service_->mu);
      Request request{std::move(url), std::move(headers), {}};
      // A non-fatal check, because the fatal form cannot be used in a function that returns a
      // value. A body that fails to parse is still recorded.
      EXPECT_TRUE(request.body.ParseFromString(body));
      service_->requests.push_back(std::move(request));
      response.status_code = service_->status_code;
      LogResponse answer;
      // The wait is sent with error statuses too, since the body is built the same way for each
      // status code.
      answer.set_next_request_wait_millis(service_->wait_millis);
      response.body = answer.SerializeAsString();
    }
    // Called after the lock is released: the completion runs the uploader's code on this thread,
    // and the mutex is not reentrant.
    completion(std::move(response));
    // The request is already complete, so there is nothing left to cancel.
    return [] {};
  }

 private:
  Service* const service_;
};

// Gives a test its own service, store and transport, with no network involved.
class TallyrunTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A store of its own per test: the registry is process-wide.
    LogContext context;
    context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
    // Equal contexts share one store, so the test's name makes the context distinct. Without it,
    // events kept after a failure in one test could turn up in another test's requests.
    context.set_account_name(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    context.mutable_client_info()->set_client_type(ClientInfo::DESKTOP_SERVICES);
    // Create takes a non-owning reference to this lambda, so it is a named local that lives
    // through the call.
    auto factory = [this](TallyrunTransport::TokenProvider provider) {
      return PortableTallyrunUploader::PortableTallyrunUploaderWithUrl(
          std::make_unique<FakeHttpClient>(&service_), std::move(provider),
          "https://events.test/log");
    };
    absl::StatusOr<std::unique_ptr<TransportInterface>> made =
        TallyrunTransport::Create(context, factory);
    ASSERT_TRUE(made.ok()) << made.status();
    transport_ = *std::move(made);
    // A second, non-owning view of the same object, needed for SetAccessToken, which the interface
    // lacks.
    tallyrun_ = dynamic_cast<TallyrunTransport*>(transport_.get());
    ASSERT_NE(tallyrun_, nullptr);
  }

  // Returns a copy, so a test's list does not change when it exports again.
  std::vector<Request> requests() {
    absl::MutexLock lock(&service_.mu);
    return service_.requests;
  }

  // Applies to requests that arrive from now on; both values change under one lock, so a request
  // never sees half of the change.
  void Answer(int status_code, int64_t wait_millis) {
    absl::MutexLock lock(&service_.mu);
    service_.status_code = status_code;
    service_.wait_millis = wait_millis;
  }

  // The reference points into `request`, so the caller has to keep that request alive.
  static const LogEvent& Event(const Request& request, int i) {
    return request.body.log_event(i);
  }

  // Lists the batches in the order the events have in the request, which lets tests check order as
  // well as content.
  static std::vector<std::string> Batches(const Request& request) {
    std::vector<std::string> batches;
    for (int i = 0; i < request.body.log_event_size(); ++i) {
      batches.push_back(Event(request, i).source_extension());
    }
    return batches;
  }

  // Declared before transport_ so that it is destroyed after it: the fake client inside the
  // transport holds a pointer to this member.
  Service service_;
  std::unique_ptr<TransportInterface> transport_;
  TallyrunTransport* tallyrun_ = nullptr;
};

TEST_F(TallyrunTransportTest, EmptyContextGivesEventTimeAndBatchOnly) {
  // The two clock readings bracket the export, so the event's time can be checked without knowing
  // it exactly.
  const int64_t before = absl::ToUnixMillis(absl::Now());
  ASSERT_TRUE(transport_->Export("batch-bytes", ExportContext()).ok());
  const int64_t after = absl::ToUnixMillis(absl::Now());

  std::vector<Request> sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://events.test/log");
  EXPECT_EQ(sent[0].headers.count("Authorization"), 0u);
  ASSERT_EQ(sent[0].body.log_event_size(), 1);
  const LogEvent& event = Event(sent[0], 0);
  EXPECT_GE(event.event_time_ms(), before);
  EXPECT_LE(event.event_time_ms(), after);
  LogEvent expected;
  // The actual time is copied in, leaving the comparison to prove that the event holds nothing
  // beyond its time and the batch.
  expected.set_event_time_ms(event.event_time_ms());
  expected.set_source_extension("batch-bytes");
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(event, expected))
      << event.DebugString();
}

TEST_F(TallyrunTransportTest, ContextTravelsWithTheEvent) {
  ExportContext context;
  context.experiment_tokens = {"token-a", "token-b"};
  context.extra_experiment_ids = {11, 12};
  context.test_codes = {7, 8};
  context.mirrowax_cookie = "cookie";
  ASSERT_TRUE(transport_->Export("one", std::move(context)).ok());
  // No cookie in the next export: the last one is still sent.
  ASSERT_TRUE(transport_->Export("two", ExportContext()).ok());

  std::vector<Request> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  const LogEvent& event = Event(sent[0], 0);
  EXPECT_THAT(event.experiment_ids().encrypted_blob(),
              ElementsAre("token-a", "token-b"));
  // The numeric ids travel as a serialized message inside clear_blob, so they have to be parsed
  // before they can be compared.
  experiments::skewbeam::DeviceExperimentIds ids;
  ASSERT_TRUE(ids.ParseFromString(event.experiment_ids().clear_blob()));
  EXPECT_THAT(ids.always(), ElementsAre(11, 12));
  // The codes come from a hash set, so their order is not checked, unlike that of the tokens and
  // ids.
  EXPECT_THAT(event.test_code(), UnorderedElementsAre(7, 8));
  EXPECT_EQ(sent[0].body.mirrowax_cookie(), "cookie");
  EXPECT_EQ(sent[1].body.mirrowax_cookie(), "cookie");
  // Shows the difference in lifetime: the cookie stays with the uploader, whereas experiment ids
  // belong to the one event they were exported with.
  EXPECT_FALSE(Event(sent[1], 0).has_experiment_ids());
}

// Changes the token between exports on one transport, which shows that the uploader asks for it
// anew and does not keep the value from its creation. Clearing it removes the header altogether.
TEST_F(TallyrunTransportTest, AccessTokenIsSentAsBearerWhileNotEmpty) {
  ASSERT_TRUE(transport_->Export("a", ExportContext()).ok());
  tallyrun_->SetAccessToken("secret");
  ASSERT_TRUE(transport_->Export("b", ExportContext()).ok());
  tallyrun_->SetAccessToken("");
  ASSERT_TRUE(transport_->Export("c", ExportContext()).ok());

  std::vector<Request> sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(sent[1].headers.at("Authorization"), "Bearer secret");
  EXPECT_EQ(sent[2].headers.count("Authorization"), 0u);
}

TEST_F(TallyrunTransportTest, BatchesWaitingOutTheServiceLeaveTogether) {
  // The service accepts "first" but asks for a 60000 ms pause, so the wait affects the exports
  // after it.
  Answer(200, 60000);
  ASSERT_TRUE(transport_->Export("first", ExportContext()).ok());
  for (const char* batch : {"second", "third"}) {
    absl::Status status = transport_->Export(batch, ExportContext());
    // The refusal comes from the validity check, after the batch was logged. The call fails, yet
    // the batch is kept.
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_THAT(std::string(status.message()),
                StartsWith("Failed to send request to Tallyrun: Not valid for "
                           "uploading until: "));
  }
  // Just "first" reached the service; the two refused exports made no request.
  EXPECT_EQ(requests().size(), 1u);

  // The forced export ignores the wait and carries all that was kept.
  ASSERT_TRUE(transport_->ForceExport("fourth", ExportContext()).ok());
  std::vector<Request> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // One request carries the three batches, oldest first, and "first" is absent because its upload
  // had succeeded.
  EXPECT_THAT(Batches(sent[1]), ElementsAre("second", "third", "fourth"));
}

// Traces the store through three answers. After 401 it still holds "kept"; the next request
// therefore carries "kept" and "dropped", and the 400 removes both; the last request carries
// "fresh" alone.
TEST_F(TallyrunTransportTest, RejectedRequestsKeepTheirCodeBehindThePrefix) {
  Answer(401, 0);
  absl::Status unauthorized = transport_->Export("kept", ExportContext());
  EXPECT_EQ(unauthorized.code(), absl::StatusCode::kUnauthenticated);
  EXPECT_EQ(unauthorized.message(),
            "Failed to send request to Tallyrun: Oauth token is invalid");

  // Malformed: the events are dropped from the store.
  Answer(400, 0);
  absl::Status malformed = transport_->Export("dropped", ExportContext());
  EXPECT_EQ(malformed.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(malformed.message(),
            "Failed to send request to Tallyrun: Request was malformed");

  Answer(200, 0);
  ASSERT_TRUE(transport_->Export("fresh", ExportContext()).ok());
  std::vector<Request> sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  // The presence of "kept" here proves that the 401 did not remove it.
  EXPECT_THAT(Batches(sent[1]), ElementsAre("kept", "dropped"));
  EXPECT_THAT(Batches(sent[2]), ElementsAre("fresh"));
}

}  // namespace
}  // namespace kest::games::metricsrecorder
