// DeviceImpl: the Device that tells the configuration core which client it
// is: the library client type with the host's client information.
#ifndef KEST_CONFIG_CLIENT_DEVICE_DEVICE_IMPL_H_
#define KEST_CONFIG_CLIENT_DEVICE_DEVICE_IMPL_H_

#include "config/core/device.h"
#include "eventlog/proto/clientanalytics.pb.h"

namespace portablevantarel {
namespace components {

// Immutable after construction, so any thread may call it.
class DeviceImpl : public experiments::vantarel::Device {
 public:
  // Holds client type PORTABLE_VANTAREL_LIBRARY and a copy of `host_info`;
  // no other field is set.
  explicit DeviceImpl(
      const wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo&
          host_info);

  // A copy of the held client information.
  wireless_halvern_kest_kestlog::ClientInfo GetClientInfo() override;

 private:
  const wireless_halvern_kest_kestlog::ClientInfo client_info_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_DEVICE_DEVICE_IMPL_H_
