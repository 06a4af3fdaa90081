// FakeStorage: an in-memory Storage for tests, with failure injection and
// hooks that run inside each read and after each write.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_STORAGE_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_STORAGE_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/storage.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. Writes follow the Storage contract (an empty value deletes;
// SetAll is all or nothing); GetKeys matches the prefix byte for byte and
// returns the keys in ascending byte order.
class FakeStorage : public Storage {
 public:
  bool Set(const std::string& key, const std::string& value) override;
  bool SetAll(const std::map<std::string, std::string>& values) override;
  bool Get(const std::string& key, std::string* value) override;
  std::vector<std::string> GetKeys(const std::string& prefix) override;

  // Direct access for arranging and checking, bypassing the injected
  // failures and the hook. Put with an empty value deletes.
  void Put(const std::string& key, const std::string& value);
  bool Contains(const std::string& key);
  // The stored value, empty when absent.
  std::string Value(const std::string& key);
  std::map<std::string, std::string> Contents();

  // Get of `key` fails (returns false) until ClearFailures.
  void FailGet(const std::string& key);
  // Every Get fails.
  void FailAllGets(bool fail);
  // Every Set and SetAll fails and changes nothing.
  void FailWrites(bool fail);
  void ClearFailures();

  // Runs at the start of every Get, outside the storage's lock, with the
  // key; it may change the storage (for example delete the key, as another
  // process would between a listing and a read).
  void SetGetHook(std::function<void(const std::string& key)> hook);

  // Runs after every successful Set and SetAll, outside the storage's lock
  // (for example to report a reset that another thread made meanwhile).
  void SetWriteHook(std::function<void()> hook);

  // How many Set and SetAll calls arrived (failed ones included).
  int write_calls();

 private:
  absl::Mutex mu_;
  std::map<std::string, std::string> values_ ABSL_GUARDED_BY(mu_);
  std::set<std::string> failing_gets_ ABSL_GUARDED_BY(mu_);
  bool fail_all_gets_ ABSL_GUARDED_BY(mu_) = false;
  bool fail_writes_ ABSL_GUARDED_BY(mu_) = false;
  std::function<void(const std::string&)> get_hook_ ABSL_GUARDED_BY(mu_);
  std::function<void()> write_hook_ ABSL_GUARDED_BY(mu_);
  int write_calls_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_STORAGE_H_
