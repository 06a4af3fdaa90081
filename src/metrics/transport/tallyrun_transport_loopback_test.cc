// The transport's default form end to end: a record batch posted through the
// network stack to a loopback HTTPS server on the event-logging service host,
// which decodes the log request and the batch inside it.
#include <httplib.h>

#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "eventlog/portable_tallyrun_uploader.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "gtest/gtest.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/transport/tallyrun_transport.h"
#include "net/network/testing/test_servers.h"
#include "platform/wininet/testing/additional_ca.h"

namespace kest::games::metricsrecorder {
namespace {

using ::logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using wireless_halvern_kest_kestlog::ClientInfo;
using wireless_halvern_kest_kestlog::LogContext;
using wireless_halvern_kest_kestlog::LogEvent;
using wireless_halvern_kest_kestlog::LogRequest;
using wireless_halvern_kest_kestlog::LogResponse;
namespace LogSourceEnum = wireless_halvern_kest_kestlog::LogSourceEnum;

// Runs one export through the real client stack against a local HTTPS server and checks what came
// out at the far end. The fixture makes the client accept the server's certificate and points the
// host flag at the server's port, both before the test creates its transport. The server's handler
// decodes a request into this struct and stores it under a mutex; the test reads a copy after
// Export has returned.
struct Received {
  std::string authorization;
  int32_t log_source = 0;
  std::vector<DesktopServicesRecordBatch> batches;
};

// Changes process-wide settings, the service host flag and the additional CA file, for the length
// of a test.
class TransportLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    // Must be set before the first connection, or the client would have no reason to accept the
    // test certificate.
    kest::wininet::SetAdditionalCaFileForTesting(certificates_.ca_path());
    server_ = std::make_unique<orvo::net::testing::LoopbackServer>(
        certificates_.cert_path(), certificates_.key_path());
    // The handler runs on a server thread, not the test's thread, which is why received_ needs a
    // lock. It is registered before Start so that no request can find the path missing.
    server_->server().Post(
        "/log", [this](const httplib::Request& in, httplib::Response& out) {
          Received received;
          received.authorization = in.get_header_value("Authorization");
          LogRequest request;
          // An undecodable request, or a bad batch inside it, is answered with 400 and leaves no
          // entry in received_, so the test would fail both on the export status and on the count.
          if (!request.ParseFromString(in.body)) {
            out.status = 400;
            return;
          }
          received.log_source = request.log_source();
          for (const LogEvent& event : request.log_event()) {
            DesktopServicesRecordBatch batch;
            if (!batch.ParseFromString(event.source_extension())) {
              out.status = 400;
              return;
            }
            received.batches.push_back(std::move(batch));
          }
          {
            // Stored before the answer is sent, so a client that has seen success can rely on the
            // entry being there.
            absl::MutexLock lock(&mu_);
            received_.push_back(std::move(received));
          }
          LogResponse response;
          // Zero asks for no pause before the next request.
          response.set_next_request_wait_millis(0);
          out.set_content(response.SerializeAsString(),
                          "application/x-protobuf");
        });
    ASSERT_TRUE(server_->Start());
    saved_host_ = absl::GetFlag(FLAGS_eventlog_service_host);
    absl::SetFlag(&FLAGS_eventlog_service_host,
                  absl::StrCat("127.0.0.1:", server_->port()));
  }

  void TearDown() override {
    // The flag outlives the fixture, so the saved host is put back for tests that follow in the
    // same process.
    absl::SetFlag(&FLAGS_eventlog_service_host, saved_host_);
    kest::wininet::SetAdditionalCaFileForTesting("");
  }

  std::vector<Received> received() {
    absl::MutexLock lock(&mu_);
    return received_;
  }

  orvo::net::testing::TestCertificates certificates_;
  std::unique_ptr<orvo::net::testing::LoopbackServer> server_;
  std::string saved_host_;
  absl::Mutex mu_;
  std::vector<Received> received_ ABSL_GUARDED_BY(mu_);
};

TEST_F(TransportLoopbackTest, BatchArrivesWithTheBearerToken) {
  LogContext context;
  context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
  context.mutable_client_info()->set_client_type(ClientInfo::DESKTOP_SERVICES);
  context.mutable_client_info()
      ->mutable_desktop_services_client_info()
      ->set_build_version("loopback");
  // The overload without a factory is the point here: it brings in the default URL and the network
  // client.
  absl::StatusOr<std::unique_ptr<TransportInterface>> transport =
      TallyrunTransport::Create(context);
  ASSERT_TRUE(transport.ok()) << transport.status();
  // SetAccessToken is not part of TransportInterface, hence the cast; the reference form throws if
  // the type is wrong.
  dynamic_cast<TallyrunTransport&>(**transport).SetAccessToken("tok");

  DesktopServicesRecordBatch batch;
  batch.mutable_session_info()->set_session_id("abc");
  batch.mutable_session_info()->set_client_start_time_usec(5);
  auto* record = batch.add_records();
  record->set_event_code(47);
  record->set_event_client_time_usec(6);
  record->mutable_event_details()->set_event_descriptor(2);
  ASSERT_TRUE((*transport)->Export(batch.SerializeAsString(), ExportContext()).ok());

  // No waiting is needed, because Export returns after the HTTP exchange has ended.
  std::vector<Received> got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Bearer tok");
  EXPECT_EQ(got[0].log_source, LogSourceEnum::DESKTOP_SERVICES);
  ASSERT_EQ(got[0].batches.size(), 1u);
  // Compares the decoded messages field by field, so the check does not depend on the serialized
  // byte order.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(
      got[0].batches[0], batch));
}

}  // namespace
}  // namespace kest::games::metricsrecorder
