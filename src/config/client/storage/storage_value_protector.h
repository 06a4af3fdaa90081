// StorageValueProtector: seals every value on its way into the configuration
// database and opens it again on the way out.
#ifndef KEST_CONFIG_CLIENT_STORAGE_STORAGE_VALUE_PROTECTOR_H_
#define KEST_CONFIG_CLIENT_STORAGE_STORAGE_VALUE_PROTECTOR_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace portablevantarel {

// Implementations are safe to call from any thread.
class StorageValueProtector {
 public:
  virtual ~StorageValueProtector() = default;

  // The sealed form of `plaintext`; never empty, even for empty input.
  virtual absl::StatusOr<std::string> Protect(std::string_view plaintext) = 0;

  // The plaintext that Protect sealed into `protected_data`; fails for bytes
  // that are damaged or were sealed for someone else.
  virtual absl::StatusOr<std::string> Unprotect(
      std::string_view protected_data) = 0;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_STORAGE_STORAGE_VALUE_PROTECTOR_H_
