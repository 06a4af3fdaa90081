// Tests of the event logger on a virtual-time scheduler, a simulated clock
// for the uploader, and an HTTP client that answers at once: when uploads
// happen, what they carry, and what stays in the store.
#include "config/client/event_logger/event_logger_impl.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "config/core/testing/capturing_logger.h"
#include "config/core/testing/fake_device.h"
#include "config/core/testing/fake_scheduler.h"
#include "eventlog/store/in_memory_log_store.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Exercises the path of an event from logging through the store to an upload request, with no
// thread, socket or real time involved. Logging writes to the store and schedules a named task;
// advancing the fake scheduler runs that task, whose uploader posts to a client that passes the
// request to FakeService. FakeService records what arrived and picks the answer, which decides
// whether the events leave the store. The uploader reads its own clock, so tests must move time
// through the fixture's AdvanceSeconds, which keeps both in step.
ABSL_DECLARE_FLAG(std::string, eventlog_service_host);

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::Logger;
using ::experiments::vantarel::testing::CapturingLogger;
using ::experiments::vantarel::testing::FakeDevice;
using ::experiments::vantarel::testing::FakeScheduler;
using ::testing::IsEmpty;
using ::wireless_halvern_kest_kestlog::ClientInfo;
using ::wireless_halvern_kest_kestlog::HttpClient;
using ::wireless_halvern_kest_kestlog::LogEvent;
using ::wireless_halvern_kest_kestlog::LogRequest;
using ::wireless_halvern_kest_kestlog::LogResponse;
using ::wireless_halvern_kest_kestlog::LogStore;
using ::wireless_halvern_kest_kestlog::PortableTallyrunUploader;

using Answer = absl::StatusOr<HttpClient::HttpResponse>;

// A negative `wait_millis` leaves the body empty, so the answer asks for no wait. Zero or more is
// serialized as a LogResponse: 300000 asks the uploader to hold off for 300 seconds.
Answer Response(int32_t code, int64_t wait_millis = -1) {
  HttpClient::HttpResponse response;
  response.status_code = code;
  if (wait_millis >= 0) {
    LogResponse body;
    body.set_next_request_wait_millis(wait_millis);
    response.body = body.SerializeAsString();
  }
  return response;
}

// What the fake client was sent; answers queued by the test, else 200.
class FakeService {
 public:
  struct Request {
    std::string url;
    std::map<std::string, std::string> headers;
    LogRequest log_request;
  };

  // Answers are used up in the order queued, one per request, so a test queues one before it
  // advances time to the upload that should receive it.
  void QueueAnswer(Answer answer) {
    absl::MutexLock lock(&mu_);
    answers_.push_back(std::move(answer));
  }
  // Returns a copy made under the lock. An element taken from the result must be copied if it is
  // used beyond the statement.
  std::vector<Request> requests() {
    absl::MutexLock lock(&mu_);
    return requests_;
  }

  Answer Take(std::string url, const std::string& body,
              std::map<std::string, std::string> headers) {
    Request request{std::move(url), std::move(headers), {}};
    // A body that does not parse fails the test but is still recorded below, so request counts
    // stay right.
    EXPECT_TRUE(request.log_request.ParseFromString(body));
    absl::MutexLock lock(&mu_);
    // Recorded before the answer is chosen, so requests that get an error answer count as well.
    requests_.push_back(std::move(request));
    if (answers_.empty()) return Response(200);
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  absl::Mutex mu_;
  std::deque<Answer> answers_ ABSL_GUARDED_BY(mu_);
  std::vector<Request> requests_ ABSL_GUARDED_BY(mu_);
};

// Answers every request on the calling thread before returning, so that an
// upload is over when the flush returns.
class AnsweringHttpClient : public HttpClient {
 public:
  explicit AnsweringHttpClient(std::shared_ptr<FakeService> service)
      : service_(std::move(service)) {}

  CancelFunction SendPostHttpRequestAsync(
      std::string url, std::string body,
      std::map<std::string, std::string> headers,
      Completion completion) override {
    // Take has released its lock by the time the completion runs, so the completion may use the
    // service again. The request is finished on return, which is why the cancel function has
    // nothing to do.
    completion(service_->Take(std::move(url), body, std::move(headers)));
    return [] {};
  }

 private:
  std::shared_ptr<FakeService> service_;
};

// Derives each field from `code`, so Event(3) has code 3, time 1003 and extension "extension-3".
// Equal codes give equal events, which lets a test rebuild an event it has already given away and
// compare the two.
std::unique_ptr<LogEvent> Event(int32_t code) {
  auto event = std::make_unique<LogEvent>();
  event->set_event_code(code);
  event->set_event_time_ms(1000 + code);
  event->set_source_extension(absl::StrCat("extension-", code));
  return event;
}

// Keeps the order of the request, so comparing the result checks the upload order as well as the
// content.
std::vector<int32_t> Codes(const LogRequest& request) {
  std::vector<int32_t> codes;
  for (const LogEvent& event : request.log_event()) {
    codes.push_back(event.event_code());
  }
  return codes;
}

// A client information that no other test uses: every test gets a store of
// its own in the process-wide registry.
ClientInfo UniqueClientInfo() {
  // Works only while a test is running, because the name comes from the current test. The suite's
  // name is not included, so tests in different suites of this binary need different names to stay
  // apart.
  ClientInfo info;
  info.set_client_type(ClientInfo::PORTABLE_VANTAREL_LIBRARY);
  info.mutable_portable_vantarel_library_client_info()
      ->mutable_desktop_services_client_info()
      ->set_build_version(
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  return info;
}

class EventLoggerImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wireless_halvern_kest_kestlog::LogStoreConfig config;
    config.log_context.set_log_source(
        wireless_halvern_kest_kestlog::LogSourceEnum::VANTAREL);
    *config.log_context.mutable_client_info() = UniqueClientInfo();
    // The thousand-event test depends on this limit: with 1501 events stored, the first upload
    // carries 1000 and leaves 501.
    config.max_events_per_read = 1000;
    absl::StatusOr<LogStore*> store =
        wireless_halvern_kest_kestlog::InMemoryLogStore::Create(config);
    ASSERT_TRUE(store.ok());
    store_ = *store;
    // Comes after `store_` is set, because MakeEventLogger passes that pointer on.
    event_logger_ = MakeEventLogger();
  }

  // A logger over the test's store with an uploader of its own.
  std::unique_ptr<EventLoggerImpl> MakeEventLogger() {
    // Only the uploader and its HTTP client are new on each call. Store, service, scheduler and
    // log are the fixture's, so a replacement logger finds the events an earlier one left but none
    // of its uploader's state.
    auto uploader = std::make_unique<PortableTallyrunUploader>(
        std::make_unique<AnsweringHttpClient>(service_),
        [] { return std::string(); }, "https://log.test/log", &clock_);
    return std::make_unique<EventLoggerImpl>(std::move(uploader), store_,
                                             &logger_, scheduler_);
  }

  // Moves the scheduler's and the uploader's time on together.
  void AdvanceSeconds(int seconds) {
    // Goes second by second with the uploader's clock first, so a task due at second 60 runs when
    // that clock also shows 60. In the other order the uploader would still see 59, and one large
    // jump would show a task the end time instead of its own.
    for (int i = 0; i < seconds; ++i) {
      clock_.AdvanceTime(absl::Seconds(1));
      scheduler_->AdvanceSeconds(1);
    }
  }
  // Counts what a single read returns, so the result is bounded by `max_events_per_read`. A null
  // batch means that the store is empty.
  size_t StoredEvents() {
    auto events = store_->ReadEvents();
    EXPECT_TRUE(events.ok());
    return *events == nullptr ? 0 : (*events)->GetLogEvents().size();
  }

  tarno::util::SimulatedClock clock_{absl::FromUnixSeconds(1766300000)};
  std::shared_ptr<FakeScheduler> scheduler_ = std::make_shared<FakeScheduler>();
  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  CapturingLogger logger_;
  LogStore* store_ = nullptr;
  // Declared last and therefore destroyed first, while the clock, scheduler and log that it and
  // its uploader point to still exist.
  std::unique_ptr<EventLoggerImpl> event_logger_;
};

// The events come at t=0, 10 and 20, and each one restarts the minute, so the upload is due at
// t=80. Nothing may be sent at t=79, and one request with all three follows a second later.
TEST_F(EventLoggerImplTest, UploadsOnceSixtySecondsAfterTheLatestEvent) {
  event_logger_->LogEvent(Event(1));
  AdvanceSeconds(10);
  event_logger_->LogEvent(Event(2));
  AdvanceSeconds(10);
  event_logger_->LogEvent(Event(3));
  EXPECT_EQ(scheduler_->DelayOf(EventLoggerImpl::kUploadTaskName), 60);
  EXPECT_FALSE(scheduler_->IsPeriodic(EventLoggerImpl::kUploadTaskName));
  AdvanceSeconds(59);
  EXPECT_THAT(service_->requests(), IsEmpty());
  AdvanceSeconds(1);

  ASSERT_EQ(service_->requests().size(), 1u);
  // A copy, since the vector returned by requests() is gone after this statement.
  const FakeService::Request request = service_->requests()[0];
  EXPECT_EQ(request.url, "https://log.test/log");
  EXPECT_EQ(request.headers.count("Authorization"), 0u);
  ASSERT_EQ(request.log_request.log_event_size(), 3);
  for (int i = 0; i < 3; ++i) {  // Stored unchanged.
    EXPECT_EQ(request.log_request.log_event(i).SerializeAsString(),
              Event(i + 1)->SerializeAsString());
  }
  EXPECT_EQ(StoredEvents(), 0u);
  // The task runs once and is not renewed by the upload; only another event schedules the next
  // one.
  EXPECT_FALSE(scheduler_->HasTask(EventLoggerImpl::kUploadTaskName));
  EXPECT_THAT(logger_.lines(), IsEmpty());
}

// The 300 second wait starts with the upload at t=60 and ends at t=360. The flush at t=120 falls
// inside it and sends nothing, while the one at t=420, caused by the third event, carries both
// events that were held back.
TEST_F(EventLoggerImplTest, EventsWaitOutTheServicesRequestedWait) {
  service_->QueueAnswer(Response(200, /*wait_millis=*/300000));
  event_logger_->LogEvent(Event(1));
  AdvanceSeconds(60);  // t=60: uploaded; no upload before t=360.
  ASSERT_EQ(service_->requests().size(), 1u);

  event_logger_->LogEvent(Event(2));
  AdvanceSeconds(60);  // t=120: not permitted, silently kept.
  EXPECT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(StoredEvents(), 1u);
  EXPECT_FALSE(scheduler_->HasTask(EventLoggerImpl::kUploadTaskName));
  EXPECT_THAT(logger_.lines(), IsEmpty());

  AdvanceSeconds(240);  // t=360: nothing runs without a new event.
  EXPECT_EQ(service_->requests().size(), 1u);
  event_logger_->LogEvent(Event(3));
  AdvanceSeconds(60);
  ASSERT_EQ(service_->requests().size(), 2u);
  EXPECT_EQ(Codes(service_->requests()[1].log_request),
            (std::vector<int32_t>{2, 3}));
}

// Each case fails one upload and then logs a second event, whose upload shows what became of the
// first. After a 500 the first event is sent again, giving {1, 2}; after a 400 it has been
// dropped, leaving {2}.
TEST_F(EventLoggerImplTest, FailedUploadWarnsAndKeepsOrDropsPerTheUploader) {
  struct Case {
    int32_t http_code;
    std::string warning;
    // Codes expected in the second request of the case, in order.
    std::vector<int32_t> resent;
  };
  const std::vector<Case> cases = {
      {500,
       "Error with scheduled EventLogger flush: Error sending LogRequest to "
       "tallyrun backend, error code: 500",
       {1, 2}},
      {400, "Error with scheduled EventLogger flush: Request was malformed",
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.http_code);
    event_logger_ = MakeEventLogger();  // No wait left from the last case.
    while (StoredEvents() > 0) store_->RemoveEvents(*store_->ReadEvents());
    // The service keeps its requests across cases, so counts are relative: the second case starts
    // from 2 and ends at 4.
    const size_t before = service_->requests().size();

    service_->QueueAnswer(Response(c.http_code));
    event_logger_->LogEvent(Event(1));
    AdvanceSeconds(60);
    EXPECT_EQ(logger_.Count(Logger::kWarning, c.warning), 1);
    EXPECT_EQ(logger_.lines().size(), 1u);

    event_logger_->LogEvent(Event(2));
    AdvanceSeconds(60);
    ASSERT_EQ(service_->requests().size(), before + 2);
    EXPECT_EQ(Codes(service_->requests().back().log_request), c.resent);
    // Without this the next case would also count this case's warning.
    logger_.Clear();
  }
}

TEST_F(EventLoggerImplTest, OneFlushUploadsAtMostAThousandEvents) {
  // Written straight to the store, so these 1500 events schedule no upload. The event logged next
  // is number 1501 and starts the minute.
  for (int i = 0; i < 1500; ++i) ASSERT_TRUE(store_->Write(Event(i)).ok());
  event_logger_->LogEvent(Event(1500));
  AdvanceSeconds(60);
  ASSERT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(service_->requests()[0].log_request.log_event_size(), 1000);
  EXPECT_EQ(StoredEvents(), 501u);
  // A flush sends one batch and does not schedule another for the remainder. The 501 events left
  // wait for the next logged event and go out with it, which makes 502.
  AdvanceSeconds(600);
  EXPECT_EQ(service_->requests().size(), 1u);

  event_logger_->LogEvent(Event(1501));
  AdvanceSeconds(60);
  ASSERT_EQ(service_->requests().size(), 2u);
  EXPECT_EQ(service_->requests()[1].log_request.log_event_size(), 502);
}

// A null event is the failing input. LogEvent returns nothing, so its failure shows only as an
// error line, whereas LogEventInternal returns the status. Neither may leave an upload scheduled.
TEST_F(EventLoggerImplTest, RefusedWriteLogsErrorAndSchedulesNothing) {
  event_logger_->LogEvent(nullptr);
  ASSERT_EQ(logger_.lines().size(), 1u);
  EXPECT_EQ(logger_.lines()[0].severity, Logger::kError);
  EXPECT_FALSE(logger_.lines()[0].message.empty());
  EXPECT_FALSE(scheduler_->HasTask(EventLoggerImpl::kUploadTaskName));
  EXPECT_EQ(event_logger_->LogEventInternal(nullptr).code(),
            absl::StatusCode::kInvalidArgument);
}

TEST_F(EventLoggerImplTest, DestructionCancelsTheUploadAndKeepsTheEvents) {
  event_logger_->LogEvent(Event(1));
  ASSERT_TRUE(scheduler_->HasTask(EventLoggerImpl::kUploadTaskName));
  event_logger_.reset();
  EXPECT_FALSE(scheduler_->HasTask(EventLoggerImpl::kUploadTaskName));
  // The store is not owned by the logger, so it can still be read here after the logger is gone.
  EXPECT_EQ(StoredEvents(), 1u);
}

// Create: the store of the device's context, the default endpoint, no
// Authorization header; clients with equal client information share it.
TEST(EventLoggerImplCreateTest, ClientsWithTheSameInformationShareAStore) {
  FakeDevice device, other_device;
  device.SetClientInfo(UniqueClientInfo());
  // Differs from the first information only in the build type, which is enough to select another
  // store.
  ClientInfo other_info = UniqueClientInfo();
  other_info.mutable_portable_vantarel_library_client_info()
      ->mutable_desktop_services_client_info()
      ->set_build_type("other");
  other_device.SetClientInfo(other_info);
  CapturingLogger logger;
  auto service = std::make_shared<FakeService>();
  auto scheduler = std::make_shared<FakeScheduler>();
  auto other_scheduler = std::make_shared<FakeScheduler>();
  // Each client gets an HTTP client of its own, but all of them report to one service, so a
  // request from whichever client lands in the same list.
  auto make = [&](FakeDevice* d, std::shared_ptr<FakeScheduler> s) {
    auto made = EventLoggerImpl::Create(
        d, &logger, std::make_unique<AnsweringHttpClient>(service), s);
    EXPECT_TRUE(made.ok());
    return *std::move(made);
  };
  std::unique_ptr<EventLoggerImpl> first = make(&device, scheduler);
  // Needs its own scheduler because all clients use the same task name. This way the test can run
  // the second client's upload alone.
  std::unique_ptr<EventLoggerImpl> second = make(&device, other_scheduler);
  std::unique_ptr<EventLoggerImpl> third = make(&other_device, scheduler);

  first->LogEvent(Event(1));
  third->LogEvent(Event(3));
  second->LogEvent(Event(2));
  // Only the second client uploads, yet its request must hold event 1, logged through the first
  // client. Event 3 went to the other store and must be absent.
  other_scheduler->RunTask(EventLoggerImpl::kUploadTaskName);

  ASSERT_EQ(service->requests().size(), 1u);
  const FakeService::Request request = service->requests()[0];
  EXPECT_EQ(request.url, absl::StrCat("https://",
                                      absl::GetFlag(FLAGS_eventlog_service_host),
                                      "/log"));
  EXPECT_EQ(request.headers.count("Authorization"), 0u);
  EXPECT_EQ(Codes(request.log_request), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(request.log_request.log_source(),
            wireless_halvern_kest_kestlog::LogSourceEnum::VANTAREL);
  EXPECT_EQ(request.log_request.client_info().SerializeAsString(),
            device.GetClientInfo().SerializeAsString());
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
