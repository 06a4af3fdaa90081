// FakeDevice: a Device for tests that answers with a settable ClientInfo.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_DEVICE_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_DEVICE_H_

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/device.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. The client information is empty until set.
class FakeDevice : public Device {
 public:
  wireless_halvern_kest_kestlog::ClientInfo GetClientInfo() override {
    absl::MutexLock lock(&mu_);
    return client_info_;
  }

  void SetClientInfo(wireless_halvern_kest_kestlog::ClientInfo info) {
    absl::MutexLock lock(&mu_);
    client_info_ = std::move(info);
  }

 private:
  absl::Mutex mu_;
  wireless_halvern_kest_kestlog::ClientInfo client_info_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_DEVICE_H_
