// One request's transfer over WinINet: open, send, receive and complete,
// run once on a worker thread; cancellable from any thread.
#ifndef KEST_NET_NETWORK_WININET_HTTP_REQUEST_H_
#define KEST_NET_NETWORK_WININET_HTTP_REQUEST_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/base/semaphore.h"
#include "net/base/shareable.h"
#include "net/network/active_request.h"
#include "net/network/connection_cache.h"
#include "net/network/network_request.h"
#include "net/network/wininet_connection.h"
#include "platform/wininet/wininet_functions.h"

namespace orvo::net {

class WininetHttpRequest : public orvo::base::Shareable {
 public:
  // A response body longer than `max_body_bytes` fails the request.
  WininetHttpRequest(const kest::wininet::WininetFunctions& functions,
                     orvo::base::ReferentPtr<ActiveRequest> request,
                     NetworkRequest copy, int64_t max_body_bytes);
  ~WininetHttpRequest() override;

  const orvo::base::ReferentPtr<ActiveRequest>& request() const {
    return request_;
  }
  const NetworkRequest& copy() const { return copy_; }

  // Transfers the request (unless cancelled), completes it and posts done.
  void Run(ConnectionCache& connections,
           const std::map<std::string, std::string>& headers);

  // Sets cancel_requested and closes an open request handle, so that a
  // blocked WinINet call ends at once (12017) instead of running on.
  void Cancel();

  // Whether Run has finished; takes the done token without waiting.
  bool TryTakeDone() { return done_.TryWait(); }
  // Waits until Run has finished.
  void WaitDone() { done_.Wait(); }

  // The header block sent before the request: "Cookie: flush\r\n" when a
  // "Cookie" header is present, then "Name: value\r\n" per header.
  static std::string HeaderBlock(
      const std::map<std::string, std::string>& headers);

  // The object name: path, "?query" and "#fragment" when not empty.
  static std::string ObjectName(const kest::url::Url& url);

 private:
  RequestResult Perform(const WininetConnection& connection,
                        const std::map<std::string, std::string>& headers,
                        std::vector<std::string>* lines);
  RequestResult OpenRequest(const WininetConnection& connection);
  RequestResult SendRequest(const std::map<std::string, std::string>& headers);
  RequestResult ReceiveResponse(std::vector<std::string>* lines);
  RequestResult ReadBody(std::vector<std::string>* lines, int32_t status);
  RequestResult ReadHeaderLines(std::vector<std::string>* lines);
  // The failure of a body longer than the limit, logged.
  RequestResult BodyTooLarge();
  // The failure of the last call, or {0, 1} when it failed because the
  // request was cancelled (its handle closed under it).
  RequestResult LastCallFailure();

  bool cancel_requested() const { return cancel_requested_.load(); }
  HINTERNET handle() const { return request_handle_.load(); }
  // Closes the request handle once, from whichever thread takes it first.
  void CloseHandle();

  const kest::wininet::WininetFunctions& functions_;
  const orvo::base::ReferentPtr<ActiveRequest> request_;
  const NetworkRequest copy_;
  const int64_t max_body_bytes_;
  // Null outside the transfer. Exchanged, never locked: a mutex per request
  // costs more than the small transfers it would guard.
  std::atomic<HINTERNET> request_handle_{nullptr};
  std::atomic<bool> cancel_requested_{false};
  orvo::base::Semaphore done_;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_WININET_HTTP_REQUEST_H_
