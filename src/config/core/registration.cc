// Package registration: single, synchronous, bulk, unregistration: each operation logs that it is
// not built yet and reports Error.
#include "config/core/vantarel_impl.h"

#include "config/core/proto/vantarel.pb.h"

namespace experiments {
namespace vantarel {

void VantarelImpl::RegisterPackage(
    std::unique_ptr<cpp_proto::RegistrationInfo> /*registration*/,
    StatusCallback callback) {
  Log(Logger::kError, "RegisterPackage: not implemented");
  callback(Error);
}

void VantarelImpl::RegisterPackageSync(
    std::unique_ptr<cpp_proto::RegistrationInfo> /*registration*/,
    StatusCallback callback) {
  Log(Logger::kError, "RegisterPackageSync: not implemented");
  callback(Error);
}

void VantarelImpl::BulkRegister(
    std::unique_ptr<cpp_proto::RegistrationInfos> /*registrations*/,
    BulkRegisterCallback callback) {
  Log(Logger::kError, "BulkRegister: not implemented");
  callback(BulkRegisterResult{Error, {}});
}

void VantarelImpl::Unregister(std::string /*package*/,
                              StatusCallback callback) {
  Log(Logger::kError, "Unregister: not implemented");
  callback(Error);
}

}  // namespace vantarel
}  // namespace experiments
