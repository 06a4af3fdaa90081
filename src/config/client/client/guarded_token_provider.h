// GuardTokenProvider: an account's token provider whose pending request the
// client can answer itself when it is torn down.
#ifndef KEST_CONFIG_CLIENT_CLIENT_GUARDED_TOKEN_PROVIDER_H_
#define KEST_CONFIG_CLIENT_CLIENT_GUARDED_TOKEN_PROVIDER_H_

#include <memory>

#include "config/client/client/shutdown_gate.h"
#include "config/client/http/portable_http_client.h"

namespace portablevantarel {

// Asks `provider` and hands its answer on; when `gate` closes first, the
// request is answered CANCELLED at once and the provider's late answer is
// dropped. Once the gate is closed, requests are answered CANCELLED without
// asking the provider. Either way the completion runs exactly once, so a
// token refresh waiting for it always ends.
AccessTokenProvider GuardTokenProvider(std::shared_ptr<ShutdownGate> gate,
                                       AccessTokenProvider provider);

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_GUARDED_TOKEN_PROVIDER_H_
