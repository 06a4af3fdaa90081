// DefaultUploaderFactory over the network stack's HTTP client.
#include "metrics/transport/default_uploader_factory.h"

#include <utility>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "net/http/orvo_http_client.h"

namespace kest::games::metricsrecorder {

using wireless_halvern_kest_kestlog::OrvoHttpClient;
using wireless_halvern_kest_kestlog::PortableTallyrunUploader;

// Forms the upload address from the host flag and builds uploaders that post to the URL stored in
// the factory, so a flag change after construction does not reach an existing factory.
std::string DefaultUploaderFactory::DefaultUrl() {
  return absl::StrCat("https://", absl::GetFlag(FLAGS_eventlog_service_host),
                      "/log");
}

// The uploader gets a new client of its own, and url_ stays intact for further calls.
std::unique_ptr<PortableTallyrunUploader> DefaultUploaderFactory::operator()(
    std::function<std::string()> token_provider) const {
  return PortableTallyrunUploader::PortableTallyrunUploaderWithUrl(
      std::make_unique<OrvoHttpClient>(), std::move(token_provider), url_);
}

}  // namespace kest::games::metricsrecorder
