// DefaultUploaderFactory: makes the event-logging uploader that posts over
// the network stack to one upload URL.
#ifndef KEST_METRICS_TRANSPORT_DEFAULT_UPLOADER_FACTORY_H_
#define KEST_METRICS_TRANSPORT_DEFAULT_UPLOADER_FACTORY_H_

#include <functional>
#include <memory>
#include <string>

#include "eventlog/portable_tallyrun_uploader.h"

namespace kest::games::metricsrecorder {

class DefaultUploaderFactory {
 public:
  // "https://" + the event-logging service host (a deployment setting, read
  // when called) + "/log".
  static std::string DefaultUrl();

  explicit DefaultUploaderFactory(std::string url) : url_(std::move(url)) {}

  // An uploader over a new network-stack HTTP client of its own that posts
  // to the URL and takes its bearer token from `token_provider`.
  std::unique_ptr<wireless_halvern_kest_kestlog::PortableTallyrunUploader>
  operator()(std::function<std::string()> token_provider) const;

 private:
  std::string url_;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_TRANSPORT_DEFAULT_UPLOADER_FACTORY_H_
