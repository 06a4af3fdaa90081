// Queued syncs, server retries and forced syncs: each operation logs that it is
// not built yet and reports Error.
#include "config/core/vantarel_impl.h"

#include "config/core/proto/vantarel.pb.h"

namespace experiments {
namespace vantarel {

void VantarelImpl::ForceSync(SyncCallback&& callback) {
  Log(Logger::kError, "ForceSync: not implemented");
  callback(SyncResult{Error, 0});
}

}  // namespace vantarel
}  // namespace experiments
