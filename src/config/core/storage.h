// Storage: the key/value store that holds every piece of the configuration
// core's persistent state (text keys, byte-string values).
#ifndef KEST_CONFIG_CORE_STORAGE_H_
#define KEST_CONFIG_CORE_STORAGE_H_

#include <map>
#include <string>
#include <vector>

namespace experiments {
namespace vantarel {

// No value is ever stored empty: writing an empty value deletes the key.
// Every operation may be called from any thread; none calls back into the
// core.
class Storage {
 public:
  virtual ~Storage() = default;

  // Stores `value` under `key`, or deletes `key` when `value` is empty.
  // False on failure.
  virtual bool Set(const std::string& key, const std::string& value) = 0;

  // Writes every entry as one unit, all or nothing; an empty value deletes
  // its key. An empty map succeeds. False on failure, with nothing changed.
  virtual bool SetAll(const std::map<std::string, std::string>& values) = 0;

  // Reads the value of `key` into `*value`. A key that is not stored reads
  // as success with an empty value; false only on a read failure.
  virtual bool Get(const std::string& key, std::string* value) = 0;

  // Every stored key that begins with `prefix`, compared byte for byte, in
  // any order.
  virtual std::vector<std::string> GetKeys(const std::string& prefix) = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_STORAGE_H_
