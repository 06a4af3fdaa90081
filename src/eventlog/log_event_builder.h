// LogEventBuilder: what a component fills in for one event before the logger
// turns it into a LogEvent.
#ifndef KEST_EVENTLOG_LOG_EVENT_BUILDER_H_
#define KEST_EVENTLOG_LOG_EVENT_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"
#include "eventlog/proto/clientanalytics.pb.h"

namespace wireless_halvern_kest_kestlog {

class LogEventBuilder {
 public:
  // `event_time_ms`: milliseconds since the Unix epoch.
  explicit LogEventBuilder(int64_t event_time_ms)
      : event_time_ms_(event_time_ms) {}

  // The serialized source-specific message. Room is kept after it for the
  // event's other fields, so that the logger writes the event in this same
  // buffer.
  void SetSourceExtension(absl::string_view source_extension) {
    source_extension_.reserve(source_extension.size() + kRoomForOtherFields);
    source_extension_.assign(source_extension.data(), source_extension.size());
  }
  // Opaque experiment tokens, sent unchanged.
  void SetExperimentTokens(const std::vector<std::string>& tokens) {
    experiment_tokens_.assign(tokens.begin(), tokens.end());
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
  // The serialized bytes of the event that Build makes, written straight
  // from the fields: the logger's hot path, which builds no message.
  std::string SerializeEvent() const&;
  // The same bytes, written in the source extension's own buffer, which the
  // builder gives up.
  std::string SerializeEvent() &&;

 private:
  friend class LogEventBuilderTestPeer;

  // Head and tail fit here for an event with a few tokens and ids; a larger
  // tail makes SerializeEvent allocate once more, nothing worse.
  static constexpr size_t kRoomForOtherFields = 128;

  // Sets every field but the source extension and the tokens.
  void BuildRest(LogEvent* event) const;

  // The event's bytes around a source extension of `payload` bytes: the
  // fields before it, with its tag and length, and the fields after it.
  size_t HeadSize(size_t payload) const;
  uint8_t* WriteHead(size_t payload, uint8_t* out) const;
  // Sizes of the tail and of the nested messages in it, computed once.
  struct TailSizes {
    size_t clear_blob = 0;
    size_t experiment_ids = 0;
    size_t total = 0;
  };
  TailSizes ExperimentIdsSizes() const;
  TailSizes TailSize() const;
  uint8_t* WriteTail(const TailSizes& sizes, uint8_t* out) const;

  int64_t event_time_ms_;
  int64_t uptime_ms_ = 0;
  int64_t boot_count_ = 0;
  std::string source_extension_;
  // Events usually carry one token; keeping it inline saves an allocation
  // per event.
  absl::InlinedVector<std::string, 1> experiment_tokens_;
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
