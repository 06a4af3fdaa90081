// Test certificates for loopback HTTPS servers: a CA, a server certificate it
// signed for 127.0.0.1, and an unrelated self-signed one, made at run time
// with the openssl tool in a temporary folder that goes with the object.
#ifndef KEST_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define KEST_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <string>

#include "platform/win32/testing/temp_folder.h"

namespace kest::testing {

class TestCertificates {
 public:
  TestCertificates();
  bool ok() const { return ok_; }
  std::string ca_path() const { return folder_.Child("ca.pem"); }
  std::string cert_path() const { return folder_.Child("server.pem"); }
  std::string key_path() const { return folder_.Child("server.key"); }
  std::string untrusted_cert_path() const {
    return folder_.Child("untrusted.pem");
  }
  std::string untrusted_key_path() const {
    return folder_.Child("untrusted.key");
  }

 private:
  kest::win32::testing::TempFolder folder_;
  bool ok_ = false;
};

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_TEST_CERTIFICATES_H_
