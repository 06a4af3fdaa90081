// ConfigurationCache: lookup by (package, account) and exact record bytes,
// least-recently-used eviction.
#include "config/core/configuration_cache.h"

#include <utility>

namespace experiments {
namespace vantarel {

// Scans a list kept in recency order: Find moves a hit to the front, Put erases the pair's old
// entry before adding the new one, and eviction takes from the back.
std::list<ConfigurationCache::Entry>::iterator ConfigurationCache::Locate(
    absl::string_view package, absl::string_view account) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->package == package && it->account == account) return it;
  }
  return entries_.end();
}

const ConfigurationCache::Entry* ConfigurationCache::Find(
    absl::string_view package, absl::string_view account,
    absl::string_view record) {
  auto it = Locate(package, account);
  if (it == entries_.end() || it->record != record) return nullptr;
  // Splicing relinks the node without copying, so the returned pointer stays valid until that
  // entry is erased or evicted.
  entries_.splice(entries_.begin(), entries_, it);
  return &entries_.front();
}

void ConfigurationCache::Put(Entry entry) {
  Erase(entry.package, entry.account);
  // Checked after the erase, so zero capacity stores nothing.
  if (capacity_ == 0) return;
  entries_.push_front(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_back();
}

void ConfigurationCache::Erase(absl::string_view package,
                               absl::string_view account) {
  auto it = Locate(package, account);
  if (it != entries_.end()) entries_.erase(it);
}

}  // namespace vantarel
}  // namespace experiments
