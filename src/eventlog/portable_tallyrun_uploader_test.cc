// Tests of the uploader against a fake HTTP client that answers on threads
// of its own: the request it builds, the status of each answer, the waits
// the service asks for, time-outs, quiet mode and destruction mid-request.
#include "eventlog/portable_tallyrun_uploader.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/civil_time.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "base/status/status.h"
#include "base/time/simulated_clock.h"
#include "eventlog/store/in_memory_log_store.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using Answer = absl::StatusOr<HttpClient::HttpResponse>;

// Drives the uploader through a fake HTTP client and checks what was sent, which status came back,
// what was logged and what is left in the store. A typical test writes events with consecutive
// integer times, queues an answer in the shared service and calls Upload, which blocks until the
// fake's answering thread has run the completion. The answer has to be queued first, since a
// request that finds the queue empty stays pending until a test or the client's destructor
// completes it. The simulated clock moves only when a test advances it, so a second upload
// straight after an answer needs that answer to ask for no wait.
HttpClient::HttpResponse Response(int32_t code, std::string body = "") {
  HttpClient::HttpResponse response;
  response.status_code = code;
  response.body = std::move(body);
  return response;
}

// Setting the field explicitly matters even for 0: WaitBody(0) yields the two bytes 08 00, whereas
// an unset wait would serialize to an empty body, which the uploader treats as a wait of 60
// seconds.
std::string WaitBody(int64_t millis) {
  LogResponse response;
  response.set_next_request_wait_millis(millis);
  return response.SerializeAsString();
}

// What the fake client was sent and how it answers. Shared by the test and
// the client, which the uploader owns.
class FakeService {
 public:
  struct Request {
    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
  };

  // The next request is answered with `answer` on a thread of its own; a
  // request without a queued answer stays pending.
  void QueueAnswer(Answer answer) {
    absl::MutexLock lock(&mu_);
    answers_.push_back(std::move(answer));
  }

  // Returns a copy made under the lock, so a test can go on reading it while later requests are
  // being recorded.
  std::vector<Request> requests() {
    absl::MutexLock lock(&mu_);
    return requests_;
  }
  // Needs at least one recorded request, because back() on an empty vector is undefined. A body
  // that does not parse fails the test but still returns whatever was read.
  LogRequest LastLogRequest() {
    LogRequest request;
    EXPECT_TRUE(request.ParseFromString(requests().back().body));
    return request;
  }

  size_t pending() {
    absl::MutexLock lock(&mu_);
    return pending_.size();
  }
  // Hands the oldest pending completion to the caller.
  HttpClient::Completion TakePending() {
    // The queue must not be empty. The completion is moved out under the lock and run by the
    // caller after its release, so code reached from it can use this service without deadlocking
    // on mu_.
    absl::MutexLock lock(&mu_);
    HttpClient::Completion completion = std::move(pending_.front());
    pending_.pop_front();
    return completion;
  }

 private:
  // The client takes mu_ itself, so that recording a request and choosing between a queued answer
  // and the pending list form one locked step.
  friend class FakeHttpClient;

  absl::Mutex mu_;
  std::deque<Answer> answers_ ABSL_GUARDED_BY(mu_);
  std::vector<Request> requests_ ABSL_GUARDED_BY(mu_);
  std::deque<HttpClient::Completion> pending_ ABSL_GUARDED_BY(mu_);
};

// Answers a request from a new thread if the service has an answer queued, and otherwise parks its
// completion in the service. The service is held by shared_ptr because tests inspect it, and may
// run a parked completion, after the uploader has destroyed this client.
class FakeHttpClient : public HttpClient {
 public:
  // What destruction does with requests still pending.
  enum class AtDestruction { kCancel, kRespond500, kLeave };

  FakeHttpClient(std::shared_ptr<FakeService> service, AtDestruction at_end)
      : service_(std::move(service)), at_end_(at_end) {}

  ~FakeHttpClient() override {
    // Joining comes first in all three modes: queued answers finish while the uploader's callback
    // state is still there, and destroying a joinable std::thread would end the process.
    for (std::thread& thread : threads_) thread.join();
    if (at_end_ == AtDestruction::kLeave) return;
    // The count is read again each round and the completion runs on the destroying thread with no
    // lock held. With kCancel it gets a CancelledError, with kRespond500 an ordinary HTTP answer.
    while (service_->pending() > 0) {
      service_->TakePending()(at_end_ == AtDestruction::kCancel
                                  ? Answer(absl::CancelledError("cancelled"))
                                  : Answer(Response(500)));
    }
  }

  CancelFunction SendPostHttpRequestAsync(
      std::string url, std::string body,
      std::map<std::string, std::string> headers,
      Completion completion) override {
    std::optional<Answer> answer;
    {
      absl::MutexLock lock(&service_->mu_);
      // The request is recorded before its answering thread starts, so once an upload has its
      // answer, requests() already contains it.
      service_->requests_.push_back(
          {std::move(url), std::move(body), std::move(headers)});
      if (service_->answers_.empty()) {
        service_->pending_.push_back(std::move(completion));
      } else {
        answer = std::move(service_->answers_.front());
        service_->answers_.pop_front();
      }
    }
    // completion is still intact here, because the branch that moves it into the pending list
    // leaves answer empty. The thread owns both the completion and the answer, so nothing refers
    // to this call's locals after it returns.
    if (answer) {
      threads_.emplace_back(
          [completion = std::move(completion), answer = *std::move(answer)] {
            completion(answer);
          });
    }
    // Cancelling does nothing in this fake. A parked request ends through TakePending, called by
    // the test or by the destructor.
    return [] {};
  }

 private:
  const std::shared_ptr<FakeService> service_;
  const AtDestruction at_end_;
  // No lock guards this vector, so requests must not be sent from several threads at once, nor
  // during destruction.
  std::vector<std::thread> threads_;
};

// The quarter second shows whether fractions survive in request times and in the printed time of a
// refusal.
const absl::Time kStart =
    absl::FromCivil(absl::CivilSecond(2026, 12, 21, 7, 0, 0), absl::UTCTimeZone()) +
    absl::Milliseconds(250);

// The counter gives each context an account name of its own, uploader-test-0, then uploader-test-1
// and so on, which keeps the stores of different tests and loop rounds apart.
LogContext TestContext() {
  static std::atomic<int> counter{0};
  LogContext context;
  context.set_account_name(absl::StrCat("uploader-test-", counter.fetch_add(1)));
  context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
  return context;
}

// Create's result is dereferenced without a check, so a failure to create the store stops the test
// here. The store comes back as a plain pointer that the tests use but do not delete.
LogStore* NewStore(const LogContext& context, int32_t max_events_per_read) {
  return *InMemoryLogStore::Create({context, max_events_per_read});
}

// The event time doubles as the event's identity: writing 2 events from 4 stores times 4 and 5,
// which EventTimes and Range later compare. A failed ASSERT leaves this helper only; the calling
// test carries on.
void WriteEvents(LogStore* store, int64_t first, int64_t count) {
  for (int64_t i = first; i < first + count; ++i) {
    auto event = std::make_unique<LogEvent>();
    event->set_event_time_ms(i);
    ASSERT_TRUE(store->Write(std::move(event)).ok());
  }
}

// Counts one read batch, not necessarily the whole store: 2500 events with a limit of 1000 per
// read would count as 1000. An empty store may give a null set, which counts as 0.
size_t StoredCount(LogStore* store) {
  std::unique_ptr<LogEventSet> set = *store->ReadEvents();
  return set == nullptr ? 0 : set->GetLogEvents().size();
}

std::vector<int64_t> EventTimes(const LogRequest& request) {
  std::vector<int64_t> times;
  for (const LogEvent& event : request.log_event()) {
    times.push_back(event.event_time_ms());
  }
  return times;
}

// Half-open: Range(2, 4) is {2, 3}, and equal bounds give an empty vector.
std::vector<int64_t> Range(int64_t first, int64_t end) {
  std::vector<int64_t> values;
  for (int64_t i = first; i < end; ++i) values.push_back(i);
  return values;
}

// Log lines written while it exists.
class ScopedLogCapture {
 public:
  // The sink is registered by address, so it has to be removed in the destructor, before the
  // member itself goes away.
  ScopedLogCapture() { absl::AddLogSink(&sink_); }
  ~ScopedLogCapture() { absl::RemoveLogSink(&sink_); }
  // Besides returning the texts, this fails the test for an entry that is not an error, so each
  // test that reads the lines checks the severity too.
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const absl::LogEntry& entry : sink_.entries()) {
      EXPECT_EQ(entry.log_severity(), absl::LogSeverity::kError);
      lines.emplace_back(entry.text_message());
    }
    return lines;
  }

 private:
  kest::testing::CapturingSink sink_;
};

class UploaderTest : public ::testing::Test {
 protected:
  // The default token is empty, which means no Authorization header. The uploader owns the client
  // but gets only the address of clock_; a uploader local to a test body is gone before the
  // fixture's members are.
  std::unique_ptr<PortableTallyrunUploader> NewUploader(
      PortableTallyrunUploader::TokenProvider tokens = [] { return ""; },
      FakeHttpClient::AtDestruction at_end =
          FakeHttpClient::AtDestruction::kCancel) {
    return std::make_unique<PortableTallyrunUploader>(
        std::make_unique<FakeHttpClient>(service_, at_end), std::move(tokens),
        "https://log.test/log", &clock_);
  }

  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  tarno::util::SimulatedClock clock_{kStart};
};

TEST_F(UploaderTest, BuildsTheRequestFromContextAndBatch) {
  LogContext context = TestContext();
  context.set_mirrowax_cookie("context-cookie");
  ClientInfo* info = context.mutable_client_info();
  info->set_client_type(ClientInfo::DESKTOP_SERVICES);
  info->mutable_desktop_services_client_info()->set_build_version("1.2");
  LogStore* store = NewStore(context, 1000);
  // One entry per upload: the provider has to be asked exactly once for each, or the indexes would
  // drift and the final count of 3 would fail. The first upload gets an empty token and must send
  // no Authorization header.
  std::vector<std::string> tokens = {"", "tok", "tok"};
  int calls = 0;
  std::unique_ptr<PortableTallyrunUploader> uploader =
      NewUploader([&] { return tokens[calls++]; });

  struct Step {
    std::optional<std::string> set_cookie;
    std::string sent_cookie;
    std::map<std::string, std::string> headers;
  };
  // The same uploader runs all three steps, so cookie state carries over. No override sends the
  // context's cookie, "override" replaces it, and setting an empty string brings the context's
  // cookie back.
  const Step steps[] = {
      {std::nullopt, "context-cookie", {}},
      {"override", "override", {{"Authorization", "Bearer tok"}}},
      {"", "context-cookie", {{"Authorization", "Bearer tok"}}},
  };
  int64_t next_event = 0;
  for (const Step& step : steps) {
    if (step.set_cookie) uploader->SetMirrowaxCookie(*step.set_cookie);
    WriteEvents(store, next_event, 2);
    next_event += 2;
    service_->QueueAnswer(Response(200, WaitBody(0)));
    ASSERT_TRUE(uploader->Upload(store).ok());

    const FakeService::Request sent = service_->requests().back();
    EXPECT_EQ(sent.url, "https://log.test/log");
    EXPECT_EQ(sent.headers, step.headers);
    LogRequest request = service_->LastLogRequest();
    EXPECT_EQ(request.request_time_ms(), absl::ToUnixMillis(kStart));
    EXPECT_EQ(request.log_source(), LogSourceEnum::DESKTOP_SERVICES);
    EXPECT_EQ(request.mirrowax_cookie(), step.sent_cookie);
    EXPECT_EQ(request.client_info().SerializeAsString(),
              info->SerializeAsString());
    EXPECT_EQ(EventTimes(request), Range(next_event - 2, next_event));
    EXPECT_EQ(sent.body, request.SerializeAsString());
    // Nothing else is set.
    for (int field : {1, 2, 3, 4, 7}) {
      request.GetReflection()->ClearField(
          &request, request.GetDescriptor()->FindFieldByNumber(field));
    }
    EXPECT_EQ(request.ByteSizeLong(), 0u);
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(StoredCount(store), 0u);
}

TEST_F(UploaderTest, ContextWithoutCookieOrClientInfoSendsEmptyOnes) {
  LogStore* store = NewStore(TestContext(), 1000);
  WriteEvents(store, 0, 1);
  service_->QueueAnswer(Response(200));
  // The temporary uploader lives to the end of this statement, and its client joins the answering
  // thread on the way out, so the request can be read afterwards.
  ASSERT_TRUE(NewUploader()->Upload(store).ok());
  LogRequest request = service_->LastLogRequest();
  // The has_ checks tell a field sent empty from a field left out; reading the value alone gives
  // the same result for both.
  EXPECT_TRUE(request.has_mirrowax_cookie());
  EXPECT_EQ(request.mirrowax_cookie(), "");
  EXPECT_TRUE(request.has_client_info());
  EXPECT_EQ(request.client_info().ByteSizeLong(), 0u);
}

TEST_F(UploaderTest, EmptyStoreSendsNothing) {
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  EXPECT_TRUE(uploader->Upload(NewStore(TestContext(), 1000)).ok());
  // No answer was queued, so a request sent by mistake would have stayed pending and left the
  // upload waiting.
  EXPECT_THAT(service_->requests(), IsEmpty());
}

TEST_F(UploaderTest, MapsHttpStatusAndLogsUnlessQuiet) {
  struct Case {
    int32_t code;
    absl::StatusCode status;
    std::string message;
    bool removed;
  };
  // Only 200 and 400 remove the batch from the store; the other codes keep it for a later upload.
  // 204 counts as a failure despite being a 2xx code.
  const Case cases[] = {
      {200, absl::StatusCode::kOk, "", true},
      {400, absl::StatusCode::kInvalidArgument, "Request was malformed", true},
      {401, absl::StatusCode::kUnauthenticated, "Oauth token is invalid", false},
      {403, absl::StatusCode::kPermissionDenied,
       "Error sending LogRequest to tallyrun backend: Forbidden", false},
      {500, absl::StatusCode::kUnknown,
       "Error sending LogRequest to tallyrun backend, error code: 500", false},
      {204, absl::StatusCode::kUnknown,
       "Error sending LogRequest to tallyrun backend, error code: 204", false},
  };
  for (bool quiet : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(absl::StrCat(c.code, quiet ? " quiet" : ""));
      LogStore* store = NewStore(TestContext(), 1000);
      WriteEvents(store, 0, 3);
      // A new uploader per case matters: the bodies are empty, so each answer imposes a 60-second
      // wait that would make a shared uploader refuse the next case.
      std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
      uploader->SetQuiet(quiet);
      HttpClient::HttpResponse response = Response(c.code);
      // The map sorts the names, so A is logged before B. The value " 1" keeps its leading blank,
      // which is why the expected text has two blanks after "A:".
      response.headers = {{"B", "2"}, {"A", " 1"}};
      response.unparsed_headers = {"junk"};
      service_->QueueAnswer(response);

      ScopedLogCapture logs;
      absl::Status status = uploader->Upload(store);
      EXPECT_EQ(status.code(), c.status);
      EXPECT_EQ(status.message(), c.message);
      EXPECT_EQ(StoredCount(store), c.removed ? 0u : 3u);
      if (quiet || c.code == 200) {
        EXPECT_THAT(logs.lines(), IsEmpty());
      } else {
        // A refused request logs two lines in this order: the HTTP answer itself, then the status
        // Upload returns. Quiet mode drops both but leaves the status and the handling of events
        // as they are.
        EXPECT_THAT(logs.lines(),
                    ElementsAre(absl::StrCat(
                                    "Failed sending LogRequest to tallyrun "
                                    "backend: HttpResponse[",
                                    c.code,
                                    "]\n\tHeaders:\n\t\tA:  1\n\t\tB: 2"
                                    "\n\tUnparsed headers:\n\t\tjunk"),
                                absl::StrCat("Failed to send to tallyrun: ",
                                             util::StatusToString(status))));
      }
    }
  }
}

TEST_F(UploaderTest, HonoursTheWaitOfEveryAnswer) {
  struct Case {
    const char* what;
    int32_t code;
    std::string body;
    absl::Duration wait;
  };
  // An empty body means 60 seconds although it would parse as a response with nothing set. The
  // byte 08 is the tag of the wait field with its value cut off, so parsing fails. The bytes 2a 00
  // are an empty field 5, a valid response without a wait, which means none; its explicit length
  // keeps the zero byte in the string.
  const Case cases[] = {
      {"empty body", 200, "", absl::Seconds(60)},
      {"body that does not parse", 200, "\x08", absl::Seconds(60)},
      {"response without a wait", 200, std::string("\x2a\x00", 2),
       absl::ZeroDuration()},
      {"wait of 5000", 200, WaitBody(5000), absl::Seconds(5)},
      {"wait after a refusal", 503, WaitBody(1500), absl::Milliseconds(1500)},
      {"wait of 0", 200, WaitBody(0), absl::ZeroDuration()},
      {"negative wait", 200, WaitBody(-5000), absl::ZeroDuration()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own clock at kStart. It is declared before the uploader, which keeps a
    // pointer to it and must be destroyed first.
    tarno::util::SimulatedClock clock(kStart);
    PortableTallyrunUploader uploader(
        std::make_unique<FakeHttpClient>(service_,
                                         FakeHttpClient::AtDestruction::kCancel),
        [] { return ""; }, "https://log.test/log", &clock);
    uploader.SetQuiet(true);
    LogStore* store = NewStore(TestContext(), 1000);
    // A new uploader's first upload is not held back.
    ASSERT_TRUE(uploader.CheckValidForUploading().ok());
    WriteEvents(store, 0, 1);
    service_->QueueAnswer(Response(c.code, c.body));
    // The 503 case returns an error by design, and this test looks only at the wait, which applies
    // whatever the status code.
    uploader.Upload(store).IgnoreError();

    if (c.wait > absl::ZeroDuration()) {
      EXPECT_EQ(uploader.CheckValidForUploading().code(),
                absl::StatusCode::kFailedPrecondition);
      // Pins the exact boundary: with a wait of 1500 ms, the check still refuses at 1499 ms and
      // passes at 1500 ms.
      clock.AdvanceTime(c.wait - absl::Milliseconds(1));
      EXPECT_FALSE(uploader.CheckValidForUploading().ok());
      clock.AdvanceTime(absl::Milliseconds(1));
    }
    EXPECT_TRUE(uploader.CheckValidForUploading().ok());
  }
}

TEST_F(UploaderTest, HugeWaitHoldsBackUntilReset) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  WriteEvents(store, 0, 1);
  // The largest wait is about 292 million years in milliseconds. Added to the current time in
  // plain 64-bit arithmetic it would overflow, and the uploader would look ready at once.
  service_->QueueAnswer(Response(200, WaitBody(INT64_MAX)));
  ASSERT_TRUE(uploader->Upload(store).ok());
  // The wait is added without wrapping around into the past.
  clock_.AdvanceTime(absl::Hours(24 * 365 * 1000));
  EXPECT_EQ(uploader->CheckValidForUploading().code(),
            absl::StatusCode::kFailedPrecondition);
  // Clears the stored time directly; the clock stays where it is, so the next check passes because
  // of the reset alone.
  uploader->ResetNextRequestTime();
  EXPECT_TRUE(uploader->CheckValidForUploading().ok());
}

// Sets TZ while it exists; made before any thread that might read it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned. A variable that was unset stays nullopt, so the destructor can tell it from one
    // set to an empty string.
    if (const char* saved = std::getenv("TZ")) saved_ = saved;
    setenv("TZ", tz, 1);
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(UploaderTest, RefusesToSendBeforeTheWaitHasPassed) {
  // Declared first and so destroyed last, after the uploader has joined the client's threads.
  ScopedTimeZone time_zone("Asia/Kolkata");
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  WriteEvents(store, 0, 1);
  service_->QueueAnswer(Response(200, WaitBody(5000)));
  ASSERT_TRUE(uploader->Upload(store).ok());

  WriteEvents(store, 1, 1);
  clock_.AdvanceTime(absl::Seconds(4));
  ScopedLogCapture logs;
  absl::Status status = uploader->Upload(store);
  // The answer came at 07:00:00.25 UTC and asked for 5 seconds, giving 07:00:05.25 UTC, printed in
  // local time five and a half hours ahead.
  const std::string expected =
      "Not valid for uploading until: 2026-12-21T12:30:05.25+05:30";
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), expected);
  EXPECT_EQ(uploader->CheckValidForUploading().message(), expected);
  EXPECT_THAT(logs.lines(),
              ElementsAre(absl::StrCat("Failed to send to tallyrun: ",
                                       util::StatusToString(status))));
  // The refusal comes before any request: the count stays at 1, and event 1, written after the
  // first upload, is still stored.
  EXPECT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(StoredCount(store), 1u);

  // The refusal did not move the time: one more second and it goes.
  clock_.AdvanceTime(absl::Milliseconds(1000));
  service_->QueueAnswer(Response(200, WaitBody(0)));
  EXPECT_TRUE(uploader->Upload(store).ok());
  EXPECT_EQ(StoredCount(store), 0u);
}

TEST_F(UploaderTest, EmptiesALargeStoreInBatchesOfTheLowestIds) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  WriteEvents(store, 0, 2500);
  // The rounds send times 0 to 999, 1000 to 1999 and 2000 to 2499. The clock stands still, so the
  // wait of 0 is what lets the next round go out.
  for (int i = 0; i < 3; ++i) {
    service_->QueueAnswer(Response(200, WaitBody(0)));
    ASSERT_TRUE(uploader->Upload(store).ok());
    EXPECT_EQ(EventTimes(service_->LastLogRequest()),
              Range(i * 1000, std::min(2500, (i + 1) * 1000)));
  }
  EXPECT_EQ(StoredCount(store), 0u);
  // The store is empty now, so the fourth upload succeeds without a request and needs no queued
  // answer.
  EXPECT_TRUE(uploader->Upload(store).ok());
  EXPECT_EQ(service_->requests().size(), 3u);
}

TEST_F(UploaderTest, HttpFailureKeepsEventsAndTime) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  WriteEvents(store, 0, 2);
  // An error instead of a response means no HTTP answer arrived. Its code and text come back from
  // Upload unchanged, just one line is logged, and with no body to read, no wait is set.
  service_->QueueAnswer(absl::UnavailableError("connection refused"));
  ScopedLogCapture logs;
  absl::Status status = uploader->Upload(store);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(status.message(), "connection refused");
  EXPECT_THAT(logs.lines(),
              ElementsAre("Failed to send to tallyrun: UNAVAILABLE: "
                          "connection refused"));
  EXPECT_EQ(StoredCount(store), 2u);
  EXPECT_TRUE(uploader->CheckValidForUploading().ok());
}

TEST_F(UploaderTest, TimedOutUploadKeepsBatchAndAppliesTheLateAnswer) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  WriteEvents(store, 0, 2);

  ScopedLogCapture logs;
  // Whole seconds count: 999 ms is no wait at all, nor is a negative time.
  for (absl::Duration timeout : {absl::Milliseconds(999), absl::Seconds(-5),
                                 -absl::InfiniteDuration()}) {
    absl::Status status = uploader->UploadWithTimeout(store, timeout);
    EXPECT_EQ(status.code(), absl::StatusCode::kDeadlineExceeded);
    EXPECT_EQ(status.message(),
              "Timed out waiting for Tallyrun upload to complete.");
  }
  EXPECT_THAT(logs.lines(), IsEmpty());
  EXPECT_EQ(StoredCount(store), 2u);
  ASSERT_EQ(service_->pending(), 3u);

  // The answer arrives on a network thread while the owner checks the time.
  std::thread network(
      [completion = service_->TakePending()] {
        completion(Response(200, WaitBody(5000)));
      });
  // Either result is valid while the answer is being applied, so it is ignored; the loop makes the
  // reads overlap with the write. Only after join() is the refusal certain.
  for (int i = 0; i < 100; ++i) uploader->CheckValidForUploading().IgnoreError();
  network.join();
  EXPECT_FALSE(uploader->CheckValidForUploading().ok());
  // The late answer sets the wait but does not remove events, although its code is 200: the upload
  // that sent them has already given up. They go out again below.
  EXPECT_EQ(StoredCount(store), 2u);

  clock_.AdvanceTime(absl::Seconds(5));
  service_->QueueAnswer(Response(200, WaitBody(0)));
  ASSERT_TRUE(uploader->UploadWithTimeout(store, absl::Seconds(60)).ok());
  EXPECT_EQ(EventTimes(service_->LastLogRequest()), Range(0, 2));
  EXPECT_EQ(StoredCount(store), 0u);
}

TEST_F(UploaderTest, VeryLongFiniteTimeoutWaitsForTheAnswer) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader = NewUploader();
  // 300 years exceed the roughly 292 years that 64 bits of nanoseconds can hold. A deadline that
  // overflowed into the past would show here as a time-out instead of success.
  for (absl::Duration timeout :
       {absl::Seconds(INT64_MAX / 2), absl::Hours(24 * 365 * 300)}) {
    WriteEvents(store, 0, 1);
    service_->QueueAnswer(Response(200, WaitBody(0)));
    EXPECT_TRUE(uploader->UploadWithTimeout(store, timeout).ok());
    EXPECT_EQ(StoredCount(store), 0u);
  }
}

TEST_F(UploaderTest, BearerTokenNeverReachesTheLog) {
  const std::string token = "s3cr3t-token";
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader =
      NewUploader([&] { return token; });
  WriteEvents(store, 0, 1);

  ScopedLogCapture logs;
  // The first answer is an error whose text quotes the header. It leaves the event stored and sets
  // no wait, so the second upload really reaches the 401.
  service_->QueueAnswer(
      absl::InternalError(absl::StrCat("sent Authorization: Bearer ", token)));
  uploader->Upload(store).IgnoreError();
  HttpClient::HttpResponse echoed = Response(401);
  echoed.headers = {{"WWW-Authenticate", "Bearer " + token}};
  // Here the token stands alone, without "Bearer" before it, so cutting it must not depend on that
  // prefix.
  echoed.unparsed_headers = {token};
  service_->QueueAnswer(echoed);
  uploader->Upload(store).IgnoreError();

  // Shows that the real token was sent, so its absence from the log comes from redaction.
  EXPECT_EQ(service_->requests().back().headers.at("Authorization"),
            "Bearer " + token);
  const std::vector<std::string> lines = logs.lines();
  // One line for the error without a response, then two for the 401: the answer and the returned
  // status.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr(token)));
  }
  // The failure's text and the echoing response, each with the token cut.
  EXPECT_THAT(lines[0], HasSubstr("Bearer <Redacted>"));
  EXPECT_THAT(lines[1], HasSubstr("Bearer <Redacted>\n\tUnparsed headers:"
                                  "\n\t\t<Redacted>"));
}

TEST_F(UploaderTest, DestructionCancelsTheRequestInFlight) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader =
      NewUploader([] { return ""; }, FakeHttpClient::AtDestruction::kRespond500);
  WriteEvents(store, 0, 1);
  ASSERT_EQ(uploader->UploadWithTimeout(store, absl::ZeroDuration()).code(),
            absl::StatusCode::kDeadlineExceeded);

  // The client answers during its destruction: the uploader is still whole
  // and handles it.
  ScopedLogCapture logs;
  // Destroys the client, whose destructor runs the parked completion with a 500. Only the line
  // about the answer is logged, because the upload that would report a status has already
  // returned.
  uploader.reset();
  EXPECT_THAT(logs.lines(),
              ElementsAre("Failed sending LogRequest to tallyrun backend: "
                          "HttpResponse[500]"));
}

TEST_F(UploaderTest, AnswerAfterDestructionIsHarmless) {
  LogStore* store = NewStore(TestContext(), 1000);
  std::unique_ptr<PortableTallyrunUploader> uploader =
      NewUploader([] { return ""; }, FakeHttpClient::AtDestruction::kLeave);
  WriteEvents(store, 0, 1);
  ASSERT_EQ(uploader->UploadWithTimeout(store, absl::ZeroDuration()).code(),
            absl::StatusCode::kDeadlineExceeded);
  // With kLeave the completion stays in the service and outlives both the uploader and its client.
  uploader.reset();

  ScopedLogCapture logs;
  // The same code logged a line in the test above while the uploader was still being destroyed.
  // Here the completion must neither log nor touch the destroyed uploader or the store.
  service_->TakePending()(Response(500, WaitBody(1)));
  EXPECT_THAT(logs.lines(), IsEmpty());
  EXPECT_EQ(StoredCount(store), 1u);
}

TEST(UploaderUrlTest, DefaultUrlNamesTheServiceHost) {
  // Restores the flags at the end of the test, so the changed host does not leak into others.
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_eventlog_service_host, "logs.example.test:4443");
  auto service = std::make_shared<FakeService>();
  LogStore* store = NewStore(TestContext(), 1000);
  PortableTallyrunUploader by_default(
      std::make_unique<FakeHttpClient>(service,
                                       FakeHttpClient::AtDestruction::kCancel),
      [] { return ""; });
  std::unique_ptr<PortableTallyrunUploader> with_url =
      PortableTallyrunUploader::PortableTallyrunUploaderWithUrl(
          std::make_unique<FakeHttpClient>(
              service, FakeHttpClient::AtDestruction::kCancel),
          [] { return ""; }, "https://other.test/x/log");
  // Both uploaders share one service and one store, so the requests are recorded in this order,
  // and each round sends just the event it wrote.
  for (PortableTallyrunUploader* uploader : {&by_default, with_url.get()}) {
    WriteEvents(store, 0, 1);
    service->QueueAnswer(Response(200, WaitBody(0)));
    ASSERT_TRUE(uploader->Upload(store).ok());
  }
  ASSERT_EQ(service->requests().size(), 2u);
  EXPECT_EQ(service->requests()[0].url, "https://logs.example.test:4443/log");
  EXPECT_EQ(service->requests()[1].url, "https://other.test/x/log");
}

TEST(FormatHttpResponseTest, ShowsCodeAndHeadersButNotBody) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::vector<std::string> unparsed;
    std::string text;
  };
  // A section without entries is left out, heading included. Names sort by byte value, so "A"
  // comes before "b", and an empty unparsed line still gets its own indented line.
  const Case cases[] = {
      {{}, {}, "HttpResponse[502]"},
      {{{"b", "x"}, {"A", "y"}}, {}, "HttpResponse[502]\n\tHeaders:\n\t\tA: y\n\t\tb: x"},
      {{}, {"one", ""}, "HttpResponse[502]\n\tUnparsed headers:\n\t\tone\n\t\t"},
  };
  for (const Case& c : cases) {
    // Comparing the whole text below also proves that the body is not in it.
    HttpClient::HttpResponse response = Response(502, "secret body");
    response.headers = c.headers;
    response.unparsed_headers = c.unparsed;
    EXPECT_EQ(FormatHttpResponse(response), c.text);
  }
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
