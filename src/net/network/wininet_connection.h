// A WinINet connection to one scheme, host and port, shared by the requests
// that overlap in time; closed when the last of them lets go.
#ifndef KEST_NET_NETWORK_WININET_CONNECTION_H_
#define KEST_NET_NETWORK_WININET_CONNECTION_H_

#include "net/base/weak_referent.h"
#include "platform/wininet/wininet_functions.h"

namespace orvo::net {

class WininetConnection : public orvo::base::WeakReferent {
 public:
  // Takes ownership of `handle`, an open InternetConnectA handle.
  WininetConnection(const kest::wininet::WininetFunctions& functions,
                    HINTERNET handle, bool secure)
      : functions_(functions), handle_(handle), secure_(secure) {}
  ~WininetConnection() override { functions_.InternetCloseHandle(handle_); }

  HINTERNET handle() const { return handle_; }
  bool secure() const { return secure_; }

 private:
  const kest::wininet::WininetFunctions& functions_;
  const HINTERNET handle_;
  const bool secure_;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_WININET_CONNECTION_H_
