// FakeDebugSettingsClient: the scripted debug-settings client of the test
// kit.
#include "config/core/testing/fake_debug_settings_client.h"

#include <utility>

namespace experiments {
namespace vantarel {
namespace testing {

// Serves each kind of call from a stored answer that the test can script, and records the request
// before answering, so a call scripted to fail still shows up in the request lists. The
// constructor scripts both calls to succeed. One mutex guards the answers and the records, so each
// request is recorded and answered in a single step.
FakeDebugSettingsClient::FakeDebugSettingsClient() {
  UpdateCookieBasedStatusResponse marked;
  marked.set_mirrowax_nid(kMarkedCookie);
  cookie_answer_ = std::move(marked);
  // An empty response is still a success, because the optional holds a value; left at its default
  // of nullopt, it would make UpdateSettings report failure.
  settings_answer_ = UpdateSettingsResponse();
}

std::optional<DebugSettingsPublicClient::UpdateCookieBasedStatusResponse>
FakeDebugSettingsClient::UpdateCookieBasedStatus(
    const UpdateCookieBasedStatusRequest& request) {
  absl::MutexLock lock(&mu_);
  cookie_requests_.push_back(request);
  // Returned as a copy, so one scripted answer serves any number of calls.
  return cookie_answer_;
}

std::optional<DebugSettingsPublicClient::UpdateSettingsResponse>
FakeDebugSettingsClient::UpdateSettings(const UpdateSettingsRequest& request) {
  absl::MutexLock lock(&mu_);
  settings_requests_.push_back(request);
  return settings_answer_;
}

void FakeDebugSettingsClient::AnswerCookieCalls(
    std::optional<UpdateCookieBasedStatusResponse> answer) {
  absl::MutexLock lock(&mu_);
  cookie_answer_ = std::move(answer);
}

void FakeDebugSettingsClient::AnswerSettingsCalls(
    std::optional<UpdateSettingsResponse> answer) {
  absl::MutexLock lock(&mu_);
  settings_answer_ = std::move(answer);
}

std::vector<DebugSettingsPublicClient::UpdateCookieBasedStatusRequest>
FakeDebugSettingsClient::cookie_requests() {
  absl::MutexLock lock(&mu_);
  return cookie_requests_;
}

std::vector<DebugSettingsPublicClient::UpdateSettingsRequest>
FakeDebugSettingsClient::settings_requests() {
  absl::MutexLock lock(&mu_);
  return settings_requests_;
}

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
