// SyncPackages: the uncommitted packages a sync read for its request, by
// storage key, on an arena that the sync's parsed response shares. Applying
// the response then moves its params into the packages instead of copying
// them, and the whole state is freed at once when the sync ends.
#ifndef KEST_CONFIG_CORE_SYNC_PACKAGES_H_
#define KEST_CONFIG_CORE_SYNC_PACKAGES_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "config/core/proto/internal_storage.pb.h"
#include "google/protobuf/arena.h"

namespace experiments {
namespace vantarel {

class SyncPackages {
 public:
  using Package = cpp_proto::UncommittedConfigurationPackage;
  using Map = std::map<std::string, Package*>;

  SyncPackages() : arena_(std::make_unique<google::protobuf::Arena>()) {}

  // The package of `key`, created empty on the arena when missing.
  Package& operator[](const std::string& key) {
    Package*& package = packages_[key];
    if (package == nullptr) {
      package = google::protobuf::Arena::CreateMessage<Package>(arena_.get());
    }
    return *package;
  }
  const Package& at(const std::string& key) const { return *packages_.at(key); }
  size_t size() const { return packages_.size(); }
  // In ascending key order.
  Map::const_iterator begin() const { return packages_.begin(); }
  Map::const_iterator end() const { return packages_.end(); }

  // Where the sync's other messages go to share the packages' lifetime.
  google::protobuf::Arena* arena() { return arena_.get(); }

 private:
  // Owned by pointer so that moving the packages keeps every message where
  // it is. Declared first: the messages on it die with it, after the map.
  std::unique_ptr<google::protobuf::Arena> arena_;
  Map packages_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_SYNC_PACKAGES_H_
