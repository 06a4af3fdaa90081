// FakeStorage: the in-memory Storage of the test kit.
#include "config/core/testing/fake_storage.h"

#include <utility>

#include "absl/strings/match.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Keeps key-value pairs in a sorted map and lets a test inject failures and hooks into the Storage
// calls. Set goes through SetAll, so counting, failing and the write hook work alike for one key
// or many. Hooks are copied under the lock and called without it, so a hook may itself use this
// storage.
bool FakeStorage::Set(const std::string& key, const std::string& value) {
  return SetAll({{key, value}});
}

bool FakeStorage::SetAll(const std::map<std::string, std::string>& values) {
  std::function<void()> hook;
  {
    absl::MutexLock lock(&mu_);
    ++write_calls_;
    // Checked before the first change, so a failed write leaves the whole map as it was and skips
    // the hook.
    if (fail_writes_) return false;
    for (const auto& [key, value] : values) {
      if (value.empty()) {
        // Erasing keeps empty values out of the map, so Contains and GetKeys do not see deleted
        // keys.
        values_.erase(key);
      } else {
        values_[key] = value;
      }
    }
    hook = write_hook_;
  }
  if (hook) hook();
  return true;
}

bool FakeStorage::Get(const std::string& key, std::string* value) {
  std::function<void(const std::string&)> hook;
  {
    absl::MutexLock lock(&mu_);
    hook = get_hook_;
  }
  if (hook) hook(key);
  // Locked again only after the hook, so the failure flags and the value include what the hook
  // changed; a key it deletes reads as empty.
  absl::MutexLock lock(&mu_);
  if (fail_all_gets_ || failing_gets_.count(key) > 0) return false;
  auto it = values_.find(key);
  if (it == values_.end()) {
    // An absent key is a successful read of an empty value, not a failure.
    value->clear();
  } else {
    *value = it->second;
  }
  return true;
}

std::vector<std::string> FakeStorage::GetKeys(const std::string& prefix) {
  absl::MutexLock lock(&mu_);
  std::vector<std::string> keys;
  // Keys sharing a prefix are adjacent in sorted order, so the scan can stop at the first
  // mismatch: for prefix "a/" and keys "a/1", "a/2", "b/1" it stops at "b/1". An empty prefix
  // lists every key.
  for (auto it = values_.lower_bound(prefix);
       it != values_.end() && absl::StartsWith(it->first, prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

void FakeStorage::Put(const std::string& key, const std::string& value) {
  absl::MutexLock lock(&mu_);
  if (value.empty()) {
    values_.erase(key);
  } else {
    values_[key] = value;
  }
}

bool FakeStorage::Contains(const std::string& key) {
  absl::MutexLock lock(&mu_);
  return values_.count(key) > 0;
}

std::string FakeStorage::Value(const std::string& key) {
  absl::MutexLock lock(&mu_);
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::map<std::string, std::string> FakeStorage::Contents() {
  absl::MutexLock lock(&mu_);
  return values_;
}

void FakeStorage::FailGet(const std::string& key) {
  absl::MutexLock lock(&mu_);
  failing_gets_.insert(key);
}

void FakeStorage::FailAllGets(bool fail) {
  absl::MutexLock lock(&mu_);
  fail_all_gets_ = fail;
}

void FakeStorage::FailWrites(bool fail) {
  absl::MutexLock lock(&mu_);
  fail_writes_ = fail;
}

// Hooks stay installed and the write count is kept.
void FakeStorage::ClearFailures() {
  absl::MutexLock lock(&mu_);
  failing_gets_.clear();
  fail_all_gets_ = false;
  fail_writes_ = false;
}

void FakeStorage::SetGetHook(std::function<void(const std::string&)> hook) {
  absl::MutexLock lock(&mu_);
  get_hook_ = std::move(hook);
}

void FakeStorage::SetWriteHook(std::function<void()> hook) {
  absl::MutexLock lock(&mu_);
  write_hook_ = std::move(hook);
}

int FakeStorage::write_calls() {
  absl::MutexLock lock(&mu_);
  return write_calls_;
}

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
