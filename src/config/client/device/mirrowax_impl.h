// MirrowaxImpl: keeps the configuration service's pseudonymous cookie in the
// client's storage under one key.
#ifndef KEST_CONFIG_CLIENT_DEVICE_MIRROWAX_IMPL_H_
#define KEST_CONFIG_CLIENT_DEVICE_MIRROWAX_IMPL_H_

#include <string>

#include "config/core/mirrowax.h"
#include "config/core/storage.h"

namespace portablevantarel {
namespace components {

// The storage key of the cookie.
inline constexpr char kMirrowaxCookieKey[] =
    "portablevantarel_mirrowax_impl_cookie_key";

// Holds no state of its own: the storage's lock makes it safe on any thread.
class MirrowaxImpl : public experiments::vantarel::Mirrowax {
 public:
  // `storage` is not owned and must outlive this object.
  explicit MirrowaxImpl(experiments::vantarel::Storage* storage);

  // The storage's Set of the cookie key; false when the storage failed.
  bool SetCookie(const std::string& cookie) override;
  // The storage's Get of the cookie key: true with an empty cookie when none
  // is stored, false when the storage failed.
  bool GetCookie(std::string* cookie) override;

 private:
  experiments::vantarel::Storage* const storage_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_DEVICE_MIRROWAX_IMPL_H_
