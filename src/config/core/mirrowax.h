// Mirrowax: the store of the pseudonymous cookie that the configuration
// service hands out and that each sync request carries.
#ifndef KEST_CONFIG_CORE_MIRROWAX_H_
#define KEST_CONFIG_CORE_MIRROWAX_H_

#include <string>

namespace experiments {
namespace vantarel {

class Mirrowax {
 public:
  virtual ~Mirrowax() = default;

  // Stores `cookie`, replacing the previous one. False on failure.
  virtual bool SetCookie(const std::string& cookie) = 0;

  // Reads the cookie into `*cookie`; an unset cookie reads as success with
  // an empty string. False only on a read failure.
  virtual bool GetCookie(std::string* cookie) = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_MIRROWAX_H_
