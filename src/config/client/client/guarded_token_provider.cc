// GuardTokenProvider: one gate entry per token request.
#include "config/client/client/guarded_token_provider.h"

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/status/status.h"

namespace portablevantarel {
namespace {

absl::Status ShuttingDown() {
  return util::MakeStatus(
      absl::StatusCode::kCancelled,
      "Access token request cancelled: the client is shutting down");
}

}  // namespace

AccessTokenProvider GuardTokenProvider(std::shared_ptr<ShutdownGate> gate,
                                       AccessTokenProvider provider) {
  return [gate = std::move(gate),
          provider = std::move(provider)](AccessTokenCompletion completion) {
    // Shared by the closer and the provider's answer; the gate lets only
    // one of them call it.
    auto shared_completion =
        std::make_shared<AccessTokenCompletion>(std::move(completion));
    std::optional<ShutdownGate::Id> id =
        gate->Add([shared_completion] { (*shared_completion)(ShuttingDown()); });
    if (!id.has_value()) {
      (*shared_completion)(ShuttingDown());
      return;
    }
    provider([gate, id = *id,
              shared_completion](absl::StatusOr<std::string> token) {
      if (gate->Remove(id)) (*shared_completion)(std::move(token));
    });
  };
}

}  // namespace portablevantarel
