// Device: the description of the client that every sync request carries.
#ifndef KEST_CONFIG_CORE_DEVICE_H_
#define KEST_CONFIG_CORE_DEVICE_H_

#include "eventlog/proto/clientanalytics.pb.h"

namespace experiments {
namespace vantarel {

class Device {
 public:
  virtual ~Device() = default;

  // The client information to copy into a server request.
  virtual wireless_halvern_kest_kestlog::ClientInfo GetClientInfo() = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_DEVICE_H_
