// DpValueProtector: the value protector over the platform's data-protection
// calls, bound to the current user.
#ifndef KEST_CONFIG_CLIENT_STORAGE_DP_VALUE_PROTECTOR_H_
#define KEST_CONFIG_CLIENT_STORAGE_DP_VALUE_PROTECTOR_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "config/client/storage/storage_value_protector.h"

namespace portablevantarel {
namespace windows {

// Stateless; safe to call from any thread. Failures are INTERNAL with the
// platform's error number at the end of the message.
class DpValueProtector : public StorageValueProtector {
 public:
  ~DpValueProtector() override = default;

  absl::StatusOr<std::string> Protect(std::string_view plaintext) override;
  absl::StatusOr<std::string> Unprotect(
      std::string_view protected_data) override;
};

}  // namespace windows
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_STORAGE_DP_VALUE_PROTECTOR_H_
