// DebugSettingsPublicClient: the configuration core's synchronous client of
// the debug-settings service.
#ifndef KEST_CONFIG_CORE_DEBUG_SETTINGS_PUBLIC_CLIENT_H_
#define KEST_CONFIG_CORE_DEBUG_SETTINGS_PUBLIC_CLIENT_H_

#include <optional>

namespace frameworks {
namespace debug {
namespace settings {
namespace proto {
namespace external {
class UpdateCookieBasedStatusRequest;
class UpdateCookieBasedStatusResponse;
class UpdateSettingsRequest;
class UpdateSettingsResponse;
}  // namespace external
}  // namespace proto
}  // namespace settings
}  // namespace debug
}  // namespace frameworks

namespace experiments {
namespace vantarel {

// Both calls complete before they return; an absent response means that the
// call failed. Implementations include the generated message headers.
class DebugSettingsPublicClient {
 public:
  using UpdateCookieBasedStatusRequest =
      frameworks::debug::settings::proto::external::
          UpdateCookieBasedStatusRequest;
  using UpdateCookieBasedStatusResponse =
      frameworks::debug::settings::proto::external::
          UpdateCookieBasedStatusResponse;
  using UpdateSettingsRequest =
      frameworks::debug::settings::proto::external::UpdateSettingsRequest;
  using UpdateSettingsResponse =
      frameworks::debug::settings::proto::external::UpdateSettingsResponse;

  virtual ~DebugSettingsPublicClient() = default;

  // Asks the service to mark the cookie of the request for debugging.
  virtual std::optional<UpdateCookieBasedStatusResponse>
  UpdateCookieBasedStatus(const UpdateCookieBasedStatusRequest& request) = 0;

  // Uploads the settings of the request.
  virtual std::optional<UpdateSettingsResponse> UpdateSettings(
      const UpdateSettingsRequest& request) = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_DEBUG_SETTINGS_PUBLIC_CLIENT_H_
