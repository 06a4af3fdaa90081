// Fuzzes the event-logging uploader's handling of the service's answer to a
// log request: status code, header lines (split as the HTTP client splits
// them), the bearer token that logs must mask, and the body as a
// LogResponse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "eventlog/portable_tallyrun_uploader.h"
#include "eventlog/store/in_memory_log_store.h"
#include "net/http/orvo_http_client.h"

namespace {

using wireless_halvern_kest_kestlog::HttpClient;

// Answers every request at once, on the calling thread, with `next`.
class AnsweringClient : public HttpClient {
 public:
  explicit AnsweringClient(HttpResponse* next) : next_(next) {}
  CancelFunction SendPostHttpRequestAsync(std::string, std::string,
                                          std::map<std::string, std::string>,
                                          Completion completion) override {
    completion(*next_);
    return [] {};
  }

 private:
  HttpResponse* const next_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wireless_halvern_kest_kestlog;
  static HttpClient::HttpResponse* next = new HttpClient::HttpResponse;
  static std::string* token = new std::string;
  static PortableTallyrunUploader* uploader = new PortableTallyrunUploader(
      std::make_unique<AnsweringClient>(next), [] { return *token; },
      "https://log.test/log");
  static LogStore* store = [] {
    LogContext context;
    context.set_account_name("log-response-fuzzer");
    context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
    return *InMemoryLogStore::Create({context, 10});
  }();

  FuzzedDataProvider input(data, size);
  *next = HttpClient::HttpResponse();
  next->status_code = input.ConsumeIntegral<int32_t>();
  *token = input.ConsumeRandomLengthString(64);
  std::vector<std::string> lines(input.ConsumeIntegralInRange<size_t>(0, 8));
  for (std::string& line : lines) line = input.ConsumeRandomLengthString(256);
  ParseResponseHeaders(lines, &next->headers, &next->unparsed_headers);
  next->body = input.ConsumeRemainingBytesAsString();

  auto event = std::make_unique<LogEvent>();
  event->set_event_time_ms(1);
  if (!store->Write(std::move(event)).ok()) std::abort();
  uploader->ResetNextRequestTime();
  uploader->Upload(store).IgnoreError();
  uploader->CheckValidForUploading().IgnoreError();
  // Leaves at most one batch behind, whatever the answer.
  while (std::unique_ptr<LogEventSet> left = *store->ReadEvents()) {
    store->RemoveEvents(std::move(left));
  }
  return 0;
}
