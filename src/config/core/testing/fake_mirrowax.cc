// FakeMirrowax: the in-memory cookie store of the test kit.
#include "config/core/testing/fake_mirrowax.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Holds one cookie under a mutex, with separate switches that make reads or writes fail. SetCookie
// records its argument before it looks at its switch, so a refused write is still listed while the
// stored cookie keeps its old value.
bool FakeMirrowax::SetCookie(const std::string& cookie) {
  absl::MutexLock lock(&mu_);
  set_calls_.push_back(cookie);
  if (fail_set_) return false;
  cookie_ = cookie;
  return true;
}

bool FakeMirrowax::GetCookie(std::string* cookie) {
  absl::MutexLock lock(&mu_);
  // Only the switch makes a read fail; a cookie that was never set reads successfully as an empty
  // string.
  if (fail_get_) return false;
  *cookie = cookie_;
  return true;
}

void FakeMirrowax::PutCookie(const std::string& cookie) {
  absl::MutexLock lock(&mu_);
  cookie_ = cookie;
}

std::string FakeMirrowax::cookie() {
  absl::MutexLock lock(&mu_);
  return cookie_;
}

void FakeMirrowax::FailGet(bool fail) {
  absl::MutexLock lock(&mu_);
  fail_get_ = fail;
}

void FakeMirrowax::FailSet(bool fail) {
  absl::MutexLock lock(&mu_);
  fail_set_ = fail;
}

std::vector<std::string> FakeMirrowax::set_calls() {
  absl::MutexLock lock(&mu_);
  return set_calls_;
}

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
