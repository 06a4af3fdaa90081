// Configuration snapshots, deltas and commit: each operation logs that it is
// not built yet and reports Error.
#include "config/core/vantarel_impl.h"

#include "config/core/proto/vantarel.pb.h"

namespace experiments {
namespace vantarel {

void VantarelImpl::GetConfigurationSnapshot(const std::string& /*package*/,
                                            const std::string& /*account*/,
                                            ConfigurationCallback callback) {
  Log(Logger::kError, "GetConfigurationSnapshot: not implemented");
  callback(Error, cpp_proto::ConfigurationPackage());
}

void VantarelImpl::GetConfigurationSnapshot(
    const std::string& /*package*/, const std::string& /*account*/,
    const std::string& /*snapshot_token*/, ConfigurationCallback callback) {
  Log(Logger::kError, "GetConfigurationSnapshot: not implemented");
  callback(Error, cpp_proto::ConfigurationPackage());
}

void VantarelImpl::GetCommittedConfiguration(const std::string& /*package*/,
                                             const std::string& /*account*/,
                                             ConfigurationCallback callback) {
  Log(Logger::kError, "GetCommittedConfiguration: not implemented");
  callback(Error, cpp_proto::ConfigurationPackage());
}

void VantarelImpl::CommitConfiguration(const std::string& /*snapshot_token*/,
                                       StatusCallback callback) {
  Log(Logger::kError, "CommitConfiguration: not implemented");
  callback(Error);
}

}  // namespace vantarel
}  // namespace experiments
