// FakeMirrowax: an in-memory cookie store for tests, with failure injection.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_MIRROWAX_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_MIRROWAX_H_

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/mirrowax.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. The cookie is empty (unset) at first.
class FakeMirrowax : public Mirrowax {
 public:
  bool SetCookie(const std::string& cookie) override;
  bool GetCookie(std::string* cookie) override;

  // Direct access, bypassing the injected failures.
  void PutCookie(const std::string& cookie);
  std::string cookie();

  // GetCookie returns false (leaving its output untouched) / SetCookie
  // returns false and stores nothing.
  void FailGet(bool fail);
  void FailSet(bool fail);

  // The argument of every SetCookie call, failed ones included.
  std::vector<std::string> set_calls();

 private:
  absl::Mutex mu_;
  std::string cookie_ ABSL_GUARDED_BY(mu_);
  bool fail_get_ ABSL_GUARDED_BY(mu_) = false;
  bool fail_set_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<std::string> set_calls_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_MIRROWAX_H_
