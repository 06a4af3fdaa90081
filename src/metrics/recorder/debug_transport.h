// DebugTransport: a transport that writes each batch it receives to the log
// in text form instead of sending it anywhere.
#ifndef KEST_METRICS_RECORDER_DEBUG_TRANSPORT_H_
#define KEST_METRICS_RECORDER_DEBUG_TRANSPORT_H_

#include <google/protobuf/text_format.h>

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/log/log.h"
#include "metrics/parsing/parse_message.h"
#include "metrics/transport/export_context.h"
#include "metrics/transport/transport_interface.h"

namespace kest::desktop::libraries::metricsrecorder {

// Stateless apart from the log source it names; any thread.
template <typename Batch>
class DebugTransport final : public games::metricsrecorder::TransportInterface {
 public:
  explicit DebugTransport(int32_t log_source) : log_source_(log_source) {}

  // The context is not used.
  absl::Status Export(absl::string_view serialized_batch,
                      games::metricsrecorder::ExportContext&&) override {
    LOG(INFO) << "Exporting DebugTransport events";
    LOG(INFO) << "Tallyrun LogSource: " << log_source_;
    Batch batch;
    if (!games::metricsrecorder::ParseMessageFromBytes(
            serialized_batch.data(), serialized_batch.size(), &batch)) {
      LOG(INFO) << "Export failed (unable to parse from string)";
      return absl::InvalidArgumentError("Unable to parse from string");
    }
    std::string text;
    google::protobuf::TextFormat::PrintToString(batch, &text);
    LOG(INFO) << "Exporting:\n" << text;
    return absl::OkStatus();
  }

  absl::Status ForceExport(
      absl::string_view serialized_batch,
      games::metricsrecorder::ExportContext&& context) override {
    games::metricsrecorder::ExportContext copy = context;
    return Export(serialized_batch, std::move(copy));
  }

 private:
  const int32_t log_source_;
};

}  // namespace kest::desktop::libraries::metricsrecorder

#endif  // KEST_METRICS_RECORDER_DEBUG_TRANSPORT_H_
