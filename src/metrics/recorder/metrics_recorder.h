// MetricsRecorder: the recorder interface that every kind of metric is added
// through, over the details message type of its batches.
#ifndef KEST_METRICS_RECORDER_METRICS_RECORDER_H_
#define KEST_METRICS_RECORDER_METRICS_RECORDER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/proto/statistics.pb.h"
#include "metrics/transport/transport_interface.h"

namespace kest::games::metricsrecorder {

using ::logs_proto_kest_desktop_services::SessionInvariants;

// Every operation may be called from any thread. Overloads without details
// forward to their sibling with absent details.
template <typename Details>
class MetricsRecorder {
 public:
  virtual ~MetricsRecorder() = default;

  // Where batches go from now on; null leaves the recorder without one.
  virtual void SetTransport(std::unique_ptr<TransportInterface> transport) = 0;
  // Replaces the session; null invariants keep a copy of the current ones.
  virtual void StartNewSession(std::unique_ptr<SessionInvariants> invariants,
                               bool export_first) = 0;
  // A copy of the current session's invariants; null when it has none.
  virtual std::unique_ptr<SessionInvariants> GetSessionInvariants() = 0;
  virtual void MergeSessionInvariants(const SessionInvariants& invariants) = 0;
  // A copy of the details of the whole batch; null when absent.
  virtual std::unique_ptr<Details> GetGlobalDetails() = 0;
  virtual void MergeGlobalDetails(const Details& details) = 0;

  virtual void AddInstantEvent(int64_t code) = 0;
  virtual void AddInstantEvent(int64_t code,
                               std::optional<Details> details) = 0;
  virtual void AddDescriptorEvent(int64_t code, int64_t descriptor) = 0;
  virtual void AddDescriptorEvent(int64_t code, int64_t descriptor,
                                  std::optional<Details> details) = 0;
  virtual void AddMetricEvent(int64_t code, int64_t metric_value) = 0;
  virtual void AddMetricEvent(int64_t code, int64_t metric_value,
                              std::optional<Details> details) = 0;
  virtual void AddHistogramValue(int64_t code, int64_t value) = 0;
  virtual void AddHistogramValue(int64_t code, int64_t value,
                                 std::optional<Details> details) = 0;
  virtual void AddStatisticValue(int64_t code, int64_t value) = 0;
  virtual void AddStatisticValue(int64_t code, int64_t value,
                                 std::optional<Details> details) = 0;
  virtual absl::Status AddStatistics(int64_t code,
                                     StatisticsProto statistics) = 0;
  virtual absl::Status AddStatistics(int64_t code, StatisticsProto statistics,
                                     std::optional<Details> details) = 0;
  virtual void AddHighFrequencyEvent(int64_t code, int64_t count) = 0;
  virtual void AddHighFrequencyDescriptorEvent(int64_t code,
                                               int64_t descriptor,
                                               std::optional<Details> details,
                                               int64_t count) = 0;
  // The id of the started duration; ids are never reused.
  virtual int64_t StartDurationEvent(int64_t code) = 0;
  // False when `id` is not a started duration.
  virtual bool EndDurationEvent(int64_t id) = 0;
  virtual bool CancelDurationEvent(int64_t id) = 0;
  virtual void AddDurationEvent(int64_t code, absl::Duration duration,
                                std::optional<Details> details) = 0;
  virtual void AddDurationEvent(int64_t code, absl::Duration duration) = 0;

  // Queues the shutdown reports; a recorder with an export thread also stops
  // it after one last export.
  virtual void Shutdown() = 0;
  // Sent with every later export; an empty cookie is sent as empty.
  virtual void SetMirrowaxCookie(absl::string_view cookie) = 0;
  virtual void AddTestCode(int64_t code) = 0;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_RECORDER_METRICS_RECORDER_H_
