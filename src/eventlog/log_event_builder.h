// LogEventBuilder: what a component fills in for one event before the logger
// turns it into a LogEvent.
#ifndef KEST_EVENTLOG_LOG_EVENT_BUILDER_H_
#define KEST_EVENTLOG_LOG_EVENT_BUILDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "eventlog/proto/clientanalytics.pb.h"

namespace wireless_halvern_kest_kestlog {

class LogEventBuilder {
 public:
  // `event_time_ms`: milliseconds since the Unix epoch.
  explicit LogEventBuilder(int64_t event_time_ms)
      : event_time_ms_(event_time_ms) {}

  // The serialized source-specific message.
  void SetSourceExtension(absl::string_view source_extension) {
    source_extension_.assign(source_extension.data(), source_extension.size());
  }
  // Opaque experiment tokens, sent unchanged.
  void SetExperimentTokens(const std::vector<std::string>& tokens) {
    experiment_tokens_ = tokens;
  }
  // Extra experiment ids; each is sent as its low 32 bits.
  void SetExperimentIds(std::vector<int64_t> ids) {
    experiment_ids_ = std::move(ids);
  }
  // Test codes; each is sent as its low 32 bits.
  void SetTestCodes(std::vector<int64_t> codes) {
    test_codes_ = std::move(codes);
  }

  // A new event from the fields; the builder is left as it is.
  std::unique_ptr<LogEvent> Build() const&;
  // The same event, moving the payload and tokens out of a builder that is
  // about to go.
  std::unique_ptr<LogEvent> Build() &&;

 private:
  // Sets every field but the source extension and the tokens.
  void BuildRest(LogEvent* event) const;

  int64_t event_time_ms_;
  int64_t uptime_ms_ = 0;
  int64_t boot_count_ = 0;
  std::string source_extension_;
  std::vector<std::string> experiment_tokens_;
  std::vector<int64_t> experiment_ids_;
  std::vector<int64_t> test_codes_;
  std::string cookie_override_;
  std::string component_id_;
  int32_t event_code_ = 0;
  int64_t event_flow_id_ = 0;
  bool user_initiated_ = false;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_LOG_EVENT_BUILDER_H_
