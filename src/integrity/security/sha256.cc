// Cloning of security::SHA256.
#include "integrity/security/sha256.h"

#include "base/log/check.h"

namespace security {

// Copies the running state into a new hasher; cloning a finalized one stops the process, whereas
// CopyFrom accepts it.
std::unique_ptr<HashFunction> SHA256::Clone() const {
  CHECK(!h_->finalized());
  auto copy = std::make_unique<SHA256>();
  copy->CopyFrom(*this);
  return copy;
}

}  // namespace security
