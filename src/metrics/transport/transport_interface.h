// TransportInterface: where a recorder hands each serialized batch with its
// export context.
#ifndef KEST_METRICS_TRANSPORT_TRANSPORT_INTERFACE_H_
#define KEST_METRICS_TRANSPORT_TRANSPORT_INTERFACE_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "metrics/transport/export_context.h"

namespace kest::games::metricsrecorder {

// Both operations may be called from any thread; each returns when the batch
// has been dealt with (for a transport that uploads: when the upload ended).
class TransportInterface {
 public:
  virtual ~TransportInterface() = default;

  // A periodic export, or one that a change of context or session asks for.
  virtual absl::Status Export(absl::string_view serialized_batch,
                              ExportContext&& context) = 0;
  // The final export at shutdown: waits that the service asked for do not
  // hold it back.
  virtual absl::Status ForceExport(absl::string_view serialized_batch,
                                   ExportContext&& context) = 0;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_TRANSPORT_TRANSPORT_INTERFACE_H_
