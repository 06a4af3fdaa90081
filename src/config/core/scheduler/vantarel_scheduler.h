// VantarelScheduler: keeps a configuration core syncing on its own, on a
// random initial delay and then every four hours.
#ifndef KEST_CONFIG_CORE_SCHEDULER_VANTAREL_SCHEDULER_H_
#define KEST_CONFIG_CORE_SCHEDULER_VANTAREL_SCHEDULER_H_

#include "config/core/clock.h"
#include "config/core/vantarel_types.h"

namespace experiments {
namespace vantarel {

// The order of the operations is part of the interface.
class VantarelScheduler {
 public:
  virtual ~VantarelScheduler() = default;

  // (Re)starts the periodic syncs and returns at once. `callback` receives
  // kOk once the initial sync has been started and the periodic syncs are
  // scheduled, Error when scheduling failed; it is never called when a later
  // start replaces this one before its initial sync.
  virtual void StartSyncsWithSkewbeam(StatusCallback callback) = 0;

  // The core's last-sync time, unchanged.
  virtual TimePointMicros GetLastSync() = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_SCHEDULER_VANTAREL_SCHEDULER_H_
