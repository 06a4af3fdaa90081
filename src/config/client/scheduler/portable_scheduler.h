// PortableScheduler: the configuration core's task scheduler as the client
// uses it, with a way to stop it.
#ifndef KEST_CONFIG_CLIENT_SCHEDULER_PORTABLE_SCHEDULER_H_
#define KEST_CONFIG_CLIENT_SCHEDULER_PORTABLE_SCHEDULER_H_

#include "config/core/scheduler.h"

namespace portablevantarel {
namespace components {

class PortableScheduler : public experiments::vantarel::Scheduler {
 public:
  // Stops for good: later scheduling calls fail, pending tasks never run
  // and are released. Waits for a task that is running, unless called from
  // a task. Repeated calls return at once.
  virtual void Stop() = 0;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_SCHEDULER_PORTABLE_SCHEDULER_H_
