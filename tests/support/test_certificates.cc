// Test certificates made with the openssl tool.
#include "tests/support/test_certificates.h"

#include <cstdio>
#include <vector>

#include "tests/support/subprocess.h"

namespace kest::testing {
namespace {

// Creates the certificate files by running openssl as a sequence of child processes, each with an
// empty environment and counted as successful only on exit status 0. The TestCertificates
// constructor does all the work and records the outcome in ok_, so callers check ok() before using
// the paths.
bool Run(const std::vector<std::string>& argv) {
  SubprocessResult result = RunSubprocess(argv, {});
  return result.exited && result.exit_code == 0;
}

}  // namespace

TestCertificates::TestCertificates() {
  const std::string ca_key = folder_.Child("ca.key");
  const std::string csr = folder_.Child("server.csr");
  const std::string ext = folder_.Child("server.ext");
  FILE* file = std::fopen(ext.c_str(), "w");
  // Leaves ok_ false, as does any failing command below.
  if (file == nullptr) return;
  std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", file);
  std::fclose(file);
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The order matters: the third command signs the request from the second with the CA key and
  // certificate from the first. && stops at the first failure. The last certificate is
  // self-signed, so trusting the CA does not cover it, though it names the same address.
  ok_ = Run(with(with({"/usr/bin/openssl", "req", "-x509"}, ec),
                 {"-keyout", ca_key, "-out", ca_path(), "-days", "2", "-subj",
                  "/CN=Kest Test CA"})) &&
        Run(with(with({"/usr/bin/openssl", "req"}, ec),
                 {"-keyout", key_path(), "-out", csr, "-subj",
                  "/CN=127.0.0.1"})) &&
        Run({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca_path(), "-CAkey",
             ca_key, "-CAcreateserial", "-out", cert_path(), "-days", "2",
             "-extfile", ext}) &&
        Run(with(with({"/usr/bin/openssl", "req", "-x509"}, ec),
                 {"-keyout", untrusted_key_path(), "-out",
                  untrusted_cert_path(), "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1"}));
}

}  // namespace kest::testing
