// ConfigurationCache: the last latest-configuration results of the core, each
// kept with the stored record bytes it was built from, so that a read of
// unchanged bytes hands out the serialized result without parsing anything.
#ifndef KEST_CONFIG_CORE_CONFIGURATION_CACHE_H_
#define KEST_CONFIG_CORE_CONFIGURATION_CACHE_H_

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"

namespace experiments {
namespace vantarel {

// Holds at most `capacity` entries, one per (package, account); the least
// recently used one is dropped first. Not thread-safe: the owner locks.
class ConfigurationCache {
 public:
  struct Entry {
    std::string package;
    std::string account;
    // The stored record the result was built from, byte for byte.
    std::string record;
    // The serialized ConfigurationPackage.
    std::shared_ptr<const std::string> serialized;
    // How many params of the record had no usable value: each was reported
    // when the result was built and is reported again on every hit.
    int unknown_params = 0;
  };

  explicit ConfigurationCache(size_t capacity) : capacity_(capacity) {}

  // The entry of (package, account) when it was built from exactly
  // `record`; null otherwise.
  const Entry* Find(absl::string_view package, absl::string_view account,
                    absl::string_view record);
  // Replaces the entry of (entry.package, entry.account).
  void Put(Entry entry);
  // Drops the entry of (package, account), if any.
  void Erase(absl::string_view package, absl::string_view account);

 private:
  std::list<Entry>::iterator Locate(absl::string_view package,
                                    absl::string_view account);

  const size_t capacity_;
  // Most recently used first. A handful of entries: a linear search is
  // cheaper than any index.
  std::list<Entry> entries_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_CONFIGURATION_CACHE_H_
