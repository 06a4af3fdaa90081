// CancellableHttpClient: the event logger's HTTP client with a switch that
// cancels every upload in flight, so that an upload the scheduler thread is
// waiting for cannot hold up the client's teardown.
#ifndef KEST_CONFIG_CLIENT_CLIENT_CANCELLABLE_HTTP_CLIENT_H_
#define KEST_CONFIG_CLIENT_CLIENT_CANCELLABLE_HTTP_CLIENT_H_

#include <map>
#include <memory>
#include <string>

#include "config/client/client/shutdown_gate.h"
#include "net/http/http_client.h"

namespace portablevantarel {

// Thread-safe as its inner client. Closing the gate cancels every request
// in flight through the inner client's cancel function (the inner client
// then completes it, normally with CANCELLED); requests posted after that
// complete at once with CANCELLED on the calling thread.
class CancellableHttpClient : public wireless_halvern_kest_kestlog::HttpClient {
 public:
  CancellableHttpClient(
      std::unique_ptr<wireless_halvern_kest_kestlog::HttpClient> inner,
      std::shared_ptr<ShutdownGate> gate);
  // Closes the gate, then destroys the inner client.
  ~CancellableHttpClient() override;

  CancellableHttpClient(const CancellableHttpClient&) = delete;
  CancellableHttpClient& operator=(const CancellableHttpClient&) = delete;

  CancelFunction SendPostHttpRequestAsync(
      std::string url, std::string body,
      std::map<std::string, std::string> headers,
      Completion completion) override;

 private:
  const std::unique_ptr<wireless_halvern_kest_kestlog::HttpClient> inner_;
  const std::shared_ptr<ShutdownGate> gate_;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_CANCELLABLE_HTTP_CLIENT_H_
