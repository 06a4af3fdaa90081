// The event-logging service stand-in's request handling.
#include "tools/services/log_service.h"

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "tools/services/record_batch_text.h"

namespace kest::services {
namespace {

using wireless_halvern_kest_kestlog::LogRequest;
using wireless_halvern_kest_kestlog::LogResponse;

// Answers posted log requests with a fixed wait time and prints a summary of each. A body that
// parses is counted under the mutex, described in one line, followed by a line per event when it
// comes from the recorder source, and answered after an optional stall. The running totals are
// shared by the requests and the two count accessors.
std::string SourceText(const LogRequest& request) {
  const auto source = request.log_source();
  const std::string& name =
      wireless_halvern_kest_kestlog::LogSourceEnum::LogSource_Name(source);
  return absl::StrCat(name.empty() ? "?" : name, " (", static_cast<int>(source),
                      ")");
}

// "codes 28 x2, 30 x1": how many events carried each event code.
std::string CodesText(const LogRequest& request) {
  // The keys are text, so codes are sorted as text: 100 comes before 28.
  std::map<std::string, int> counts;
  for (const auto& event : request.log_event()) {
    // A new key starts at zero. Events with codes 28, 28 and none give "codes 28 x2, none x1".
    ++counts[event.has_event_code() ? absl::StrCat(event.event_code()) : "none"];
  }
  std::vector<std::string> parts;
  for (const auto& [code, count] : counts) {
    parts.push_back(absl::StrCat(code, " x", count));
  }
  return parts.empty() ? "no codes" : "codes " + absl::StrJoin(parts, ", ");
}

}  // namespace

LogService::LogService(int64_t wait_millis, PrintLine print,
                       int64_t stall_millis)
    : wait_millis_(wait_millis),
      stall_millis_(stall_millis),
      print_(std::move(print)) {}

void LogService::Register(httplib::Server& server) {
  // The handler holds `this`, so the service has to outlive the server's serving.
  server.Post(kLogPath, [this](const httplib::Request& request,
                               httplib::Response& response) {
    Handle(request, response);
  });
}

void LogService::Handle(const httplib::Request& http,
                        httplib::Response& response) {
  LogRequest request;
  // A body that fails to parse returns before the counters, so it gets no request number.
  if (!request.ParseFromString(http.body)) {
    print_(absl::StrCat("log: request body of ", http.body.size(),
                        " bytes does not parse; answering 400"));
    response.status = 400;
    return;
  }
  // Both forms count: 3 plain and 2 serialized events add 5 to the total.
  const int64_t events =
      request.log_event_size() + request.serialized_log_events_size();
  int64_t request_number = 0;
  int64_t total = 0;
  {
    // httplib can run handlers on several threads. Taking the number and the total under one lock
    // makes them belong together; printing happens after it, so lines of parallel requests may
    // appear out of number order.
    absl::MutexLock lock(&mu_);
    request_number = ++requests_;
    total = events_ += events;
  }
  print_(absl::StrCat("log: request ", request_number, ", source ",
                      SourceText(request), ", ", request.log_event_size(),
                      " events (", CodesText(request), "), ",
                      request.serialized_log_events_size(),
                      " serialized events; ", total,
                      " events in all; answering wait ", wait_millis_, " ms"));
  if (request.log_source() == kRecorderLogSource) {
    // Only plain events get a line here; serialized ones appear just in the count above.
    for (const auto& event : request.log_event()) {
      print_(RecordBatchLine(request, event));
    }
  }
  // A stalled service, for clients that must not wait for it forever.
  if (stall_millis_ > 0) absl::SleepFor(absl::Milliseconds(stall_millis_));
  LogResponse answer;
  answer.set_next_request_wait_millis(wait_millis_);
  response.set_content(answer.SerializeAsString(), "application/x-protobuf");
}

int64_t LogService::request_count() const {
  absl::MutexLock lock(&mu_);
  return requests_;
}

int64_t LogService::event_count() const {
  absl::MutexLock lock(&mu_);
  return events_;
}

}  // namespace kest::services
