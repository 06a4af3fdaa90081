// The development CA and the server certificate it signed for the loopback
// services, made with the openssl tool on first use and kept in a folder.
#ifndef KEST_TOOLS_SERVICES_DEV_CERTIFICATES_H_
#define KEST_TOOLS_SERVICES_DEV_CERTIFICATES_H_

#include <string>

#include "absl/status/statusor.h"

namespace kest::services {

struct DevCertificates {
  std::string ca_path;    // PEM; clients trust it only when told to
  std::string cert_path;  // PEM; for localhost, 127.0.0.1 and ::1
  std::string key_path;   // PEM private key of cert_path
};

// Returns the certificates kept in `folder`, making the folder and the
// certificates when any of them is missing.
absl::StatusOr<DevCertificates> EnsureDevCertificates(const std::string& folder);

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_DEV_CERTIFICATES_H_
