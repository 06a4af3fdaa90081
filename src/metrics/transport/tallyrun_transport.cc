// TallyrunTransport: creation, the access token and the send of one batch.
#include "metrics/transport/tallyrun_transport.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/status/status_builder.h"
#include "eventlog/log_event_builder.h"
#include "eventlog/store/in_memory_log_store.h"
#include "metrics/transport/default_uploader_factory.h"

namespace kest::games::metricsrecorder {

using wireless_halvern_kest_kestlog::InMemoryLogStore;
using wireless_halvern_kest_kestlog::LogContext;
using wireless_halvern_kest_kestlog::LogEventBuilder;
using wireless_halvern_kest_kestlog::LogStore;
using wireless_halvern_kest_kestlog::LogStoreConfig;
using wireless_halvern_kest_kestlog::TallyrunLogger;

namespace {

// Turns a serialized batch into a log event, puts it in the store and then uploads that store, all
// within the caller's thread of control. Create ties the parts together: the logger writes to the
// same store that the uploader later reads, and the uploader fetches the token through a callback
// into the transport. Both export methods take the send lock and meet in SendBatch, differing in
// the wait reset and the time limit.
constexpr int32_t kMaxEventsPerUpload = 1000;

// The default argument is evaluated where SendFailure is called, so the recorded location is that
// of the failing step and not of this helper.
absl::Status SendFailure(
    absl::Status status,
    absl::SourceLocation location = absl::SourceLocation::current()) {
  return util::StatusBuilder(std::move(status), location).SetPrepend()
         << "Failed to send request to Tallyrun: ";
}

}  // namespace

absl::StatusOr<std::unique_ptr<TransportInterface>> TallyrunTransport::Create(
    LogContext log_context) {
  // The temporary factory lives until this return expression ends, which is long enough because
  // the other Create calls it before returning and does not keep it.
  return Create(std::move(log_context),
                DefaultUploaderFactory(DefaultUploaderFactory::DefaultUrl()));
}

absl::StatusOr<std::unique_ptr<TransportInterface>> TallyrunTransport::Create(
    LogContext log_context, UploaderFactory uploader_factory) {
  LogStoreConfig config;
  config.log_context = std::move(log_context);
  config.max_events_per_read = kMaxEventsPerUpload;
  absl::StatusOr<LogStore*> store = InMemoryLogStore::Create(config);
  if (!store.ok()) return util::StatusBuilder(std::move(store).status());
  auto logger = std::make_unique<TallyrunLogger>(*store);
  return std::make_unique<TallyrunTransport>(*store, std::move(logger),
                                             uploader_factory);
}

// The callback holds `this`, so the transport must stay at one address. The token and its lock are
// declared before uploader_, so they exist before the callback is made and outlive the uploader.
TallyrunTransport::TallyrunTransport(LogStore* store,
                                     std::unique_ptr<TallyrunLogger> logger,
                                     UploaderFactory uploader_factory)
    : store_(store),
      logger_(std::move(logger)),
      uploader_(uploader_factory([this] { return GetAccessToken(); })) {}

absl::Status TallyrunTransport::Export(absl::string_view serialized_batch,
                                       ExportContext&& context) {
  ExportContext owned = std::move(context);
  absl::MutexLock lock(&send_mu_);
  return SendBatch(serialized_batch, std::move(owned),
                   absl::InfiniteDuration());
}

absl::Status TallyrunTransport::ForceExport(absl::string_view serialized_batch,
                                            ExportContext&& context) {
  ExportContext owned = std::move(context);
  absl::MutexLock lock(&send_mu_);
  // Done under the send lock so that no other send can set a new wait between this reset and the
  // validity check in SendBatch.
  uploader_->ResetNextRequestTime();
  return SendBatch(serialized_batch, std::move(owned), kForceExportUploadLimit);
}

void TallyrunTransport::SetAccessToken(absl::string_view token) {
  absl::MutexLock lock(&token_mu_);
  access_token_.assign(token.data(), token.size());
}

// Runs as the uploader's callback while a send holds send_mu_, so it must not take that lock. It
// returns a copy, which stays valid if the token is replaced meanwhile.
std::string TallyrunTransport::GetAccessToken() {
  absl::MutexLock lock(&token_mu_);
  return access_token_;
}

absl::Status TallyrunTransport::SendBatch(absl::string_view serialized_batch,
                                          ExportContext context,
                                          absl::Duration upload_limit) {
  std::unique_ptr<LogEventBuilder> builder = logger_->NewEvent();
  builder->SetSourceExtension(serialized_batch);
  if (!context.experiment_tokens.empty()) {
    builder->SetExperimentTokens(context.experiment_tokens);
  }
  if (!context.extra_experiment_ids.empty()) {
    builder->SetExperimentIds(std::move(context.extra_experiment_ids));
  }
  if (!context.test_codes.empty()) {
    // The set has no fixed iteration order, so the codes may appear in the event in any order.
    builder->SetTestCodes(std::vector<int64_t>(context.test_codes.begin(),
                                               context.test_codes.end()));
  }
  // The uploader keeps the cookie for later requests until it is set again.
  if (context.mirrowax_cookie.has_value()) {
    uploader_->SetMirrowaxCookie(*context.mirrowax_cookie);
  }

  // Logging comes before the validity check on purpose of order: a batch turned away because of a
  // pending wait is then already in the store for a later upload.
  absl::Status status = logger_->Log(std::move(builder));
  if (!status.ok()) return SendFailure(std::move(status));
  status = uploader_->CheckValidForUploading();
  if (!status.ok()) return SendFailure(std::move(status));
  // This uploads from the store and not just the new event, so the status can also concern events
  // left by earlier calls.
  status = uploader_->UploadWithTimeout(store_, upload_limit);
  if (!status.ok()) return SendFailure(std::move(status));
  return absl::OkStatus();
}

}  // namespace kest::games::metricsrecorder
