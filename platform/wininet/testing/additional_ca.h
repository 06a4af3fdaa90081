// Test-only trust: one more CA certificate file (PEM) trusted by every new
// TLS connection, on top of the system store. Verification stays on.
#ifndef KEST_PLATFORM_WININET_TESTING_ADDITIONAL_CA_H_
#define KEST_PLATFORM_WININET_TESTING_ADDITIONAL_CA_H_

#include <string>

namespace kest::wininet {

// Trusts the certificates of `pem_path` too; an empty path trusts the
// system store alone again. Connections already made keep their trust.
// Sets the flag "test_ca_file", which a program that loads the library sets
// through abseil's flag registry instead.
void SetAdditionalCaFileForTesting(const std::string& pem_path);

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_TESTING_ADDITIONAL_CA_H_
