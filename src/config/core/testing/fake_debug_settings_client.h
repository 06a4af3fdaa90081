// FakeDebugSettingsClient: a debug-settings client for tests that records
// every request and answers as the test scripted it.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_DEBUG_SETTINGS_CLIENT_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_DEBUG_SETTINGS_CLIENT_H_

#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/debug_settings_public_client.h"
#include "config/core/proto/debug_settings_service.pb.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. At first UpdateCookieBasedStatus answers with the cookie
// kMarkedCookie and UpdateSettings with an empty response.
class FakeDebugSettingsClient : public DebugSettingsPublicClient {
 public:
  static constexpr char kMarkedCookie[] = "marked-cookie";

  FakeDebugSettingsClient();

  std::optional<UpdateCookieBasedStatusResponse> UpdateCookieBasedStatus(
      const UpdateCookieBasedStatusRequest& request) override;
  std::optional<UpdateSettingsResponse> UpdateSettings(
      const UpdateSettingsRequest& request) override;

  // The answer to every later call; absent makes the call fail.
  void AnswerCookieCalls(std::optional<UpdateCookieBasedStatusResponse> answer);
  void AnswerSettingsCalls(std::optional<UpdateSettingsResponse> answer);

  // Every request received so far, in order.
  std::vector<UpdateCookieBasedStatusRequest> cookie_requests();
  std::vector<UpdateSettingsRequest> settings_requests();

 private:
  absl::Mutex mu_;
  std::optional<UpdateCookieBasedStatusResponse> cookie_answer_
      ABSL_GUARDED_BY(mu_);
  std::optional<UpdateSettingsResponse> settings_answer_ ABSL_GUARDED_BY(mu_);
  std::vector<UpdateCookieBasedStatusRequest> cookie_requests_
      ABSL_GUARDED_BY(mu_);
  std::vector<UpdateSettingsRequest> settings_requests_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_DEBUG_SETTINGS_CLIENT_H_
