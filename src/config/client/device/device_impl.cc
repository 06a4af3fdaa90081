// The client information that the device component builds once.
#include "config/client/device/device_impl.h"

namespace portablevantarel {
namespace components {
namespace {

using ::wireless_halvern_kest_kestlog::ClientInfo;

// Builds the client information once, in the constructor's initializer list because the member is
// const. GetClientInfo then returns it by value, so a caller that edits its result changes neither
// the held message nor later results.
ClientInfo BuildClientInfo(
    const wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo&
        host_info) {
  ClientInfo info;
  info.set_client_type(ClientInfo::PORTABLE_VANTAREL_LIBRARY);
  *info.mutable_portable_vantarel_library_client_info() = host_info;
  return info;
}

}  // namespace

DeviceImpl::DeviceImpl(
    const wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo&
        host_info)
    : client_info_(BuildClientInfo(host_info)) {}

ClientInfo DeviceImpl::GetClientInfo() { return client_info_; }

}  // namespace components
}  // namespace portablevantarel
