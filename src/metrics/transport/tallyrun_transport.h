// TallyrunTransport: the recorder's way out of the process. Each batch
// becomes one log event of the event-logging client, whose source extension
// is the batch's bytes, and is uploaded at once.
#ifndef KEST_METRICS_TRANSPORT_TALLYRUN_TRANSPORT_H_
#define KEST_METRICS_TRANSPORT_TALLYRUN_TRANSPORT_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "eventlog/portable_tallyrun_uploader.h"
#include "eventlog/store/log_store.h"
#include "eventlog/tallyrun_logger.h"
#include "metrics/transport/export_context.h"
#include "metrics/transport/transport_interface.h"

namespace kest::games::metricsrecorder {

// Sends run one at a time (the send lock is held for the whole HTTP
// exchange); the access token has a lock of its own, so setting it never
// waits for a send. Lock order: send, then token.
class TallyrunTransport final : public TransportInterface {
 public:
  // The final export's upload waits at most this long for the answer, so
  // that a stalled service cannot hold up a shutdown; the event then stays
  // in the store.
  static constexpr absl::Duration kForceExportUploadLimit = absl::Seconds(5);

  using TokenProvider = std::function<std::string()>;
  // Makes the uploader, given the token provider it must call per request.
  using UploaderFactory = absl::FunctionRef<
      std::unique_ptr<wireless_halvern_kest_kestlog::PortableTallyrunUploader>(
          TokenProvider token_provider)>;

  // A transport over the process-wide log store of `log_context` (the same
  // store for equal contexts; at most 1000 events per upload), uploading to
  // DefaultUploaderFactory::DefaultUrl().
  static absl::StatusOr<std::unique_ptr<TransportInterface>> Create(
      wireless_halvern_kest_kestlog::LogContext log_context);
  // The same with the uploader that `uploader_factory` makes.
  static absl::StatusOr<std::unique_ptr<TransportInterface>> Create(
      wireless_halvern_kest_kestlog::LogContext log_context,
      UploaderFactory uploader_factory);

  // `store` is not owned and outlives the transport.
  TallyrunTransport(wireless_halvern_kest_kestlog::LogStore* store,
                    std::unique_ptr<wireless_halvern_kest_kestlog::TallyrunLogger> logger,
                    UploaderFactory uploader_factory);

  // Logs the batch as one event and uploads the store. A failure keeps its
  // code; its message is prefixed with "Failed to send request to Tallyrun: ".
  // An event that could not be uploaded stays in the store and leaves with
  // the next upload that succeeds.
  absl::Status Export(absl::string_view serialized_batch,
                      ExportContext&& context) override ABSL_LOCKS_EXCLUDED(send_mu_);
  // Export after forgetting the wait that the service asked for, waiting at
  // most kForceExportUploadLimit for the upload's answer.
  absl::Status ForceExport(absl::string_view serialized_batch,
                           ExportContext&& context) override
      ABSL_LOCKS_EXCLUDED(send_mu_);

  // The bearer token of later requests; empty sends none.
  void SetAccessToken(absl::string_view token) ABSL_LOCKS_EXCLUDED(token_mu_);
  std::string GetAccessToken() ABSL_LOCKS_EXCLUDED(token_mu_);

 private:
  absl::Status SendBatch(absl::string_view serialized_batch,
                         ExportContext context, absl::Duration upload_limit)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(send_mu_);

  absl::Mutex send_mu_;
  absl::Mutex token_mu_ ABSL_ACQUIRED_AFTER(send_mu_);
  std::string access_token_ ABSL_GUARDED_BY(token_mu_);
  wireless_halvern_kest_kestlog::LogStore* const store_;
  // Used under send_mu_ only. Destroyed uploader first, then logger.
  const std::unique_ptr<wireless_halvern_kest_kestlog::TallyrunLogger> logger_;
  const std::unique_ptr<wireless_halvern_kest_kestlog::PortableTallyrunUploader>
      uploader_;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_TRANSPORT_TALLYRUN_TRANSPORT_H_
