// The cookie store over the client's storage.
#include "config/client/device/mirrowax_impl.h"

namespace portablevantarel {
namespace components {

MirrowaxImpl::MirrowaxImpl(experiments::vantarel::Storage* storage)
    : storage_(storage) {}

bool MirrowaxImpl::SetCookie(const std::string& cookie) {
  return storage_->Set(kMirrowaxCookieKey, cookie);
}

bool MirrowaxImpl::GetCookie(std::string* cookie) {
  return storage_->Get(kMirrowaxCookieKey, cookie);
}

}  // namespace components
}  // namespace portablevantarel
