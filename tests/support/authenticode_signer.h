// Authenticode test signing: roots and signing certificates made with the
// openssl tool, PE files signed (and checked) with the osslsigncode tool, in
// a folder the caller owns. Used by tests, the benchmark and the host.
#ifndef KEST_TESTS_SUPPORT_AUTHENTICODE_SIGNER_H_
#define KEST_TESTS_SUPPORT_AUTHENTICODE_SIGNER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kest::testing {

// A signing certificate, its key, and the chain osslsigncode embeds (the
// certificate followed by its root).
struct SigningKey {
  std::string certificate;
  std::string key;
  std::string chain;
};

class AuthenticodeSigner {
 public:
  // Makes, under the existing folder `folder`: a trusted root with an RSA
  // signer ("Kest Test Signer"), a second RSA signer ("Kest Second Signer")
  // and an ECDSA P-256 signer; and an untrusted root with an RSA signer.
  // Every signer may sign code.
  explicit AuthenticodeSigner(std::string folder);
  bool ok() const { return ok_; }

  std::string trusted_root() const { return Path("root.pem"); }
  std::string untrusted_root() const { return Path("other_root.pem"); }
  const SigningKey& rsa() const { return rsa_; }
  const SigningKey& second_rsa() const { return second_rsa_; }
  const SigningKey& ecdsa() const { return ecdsa_; }
  const SigningKey& untrusted_rsa() const { return untrusted_rsa_; }

  // Signs `in` into `out` with digest `hash`; with `nest` the signature is
  // added to the ones `in` already has, as a nested signature.
  bool Sign(const SigningKey& key, const std::string& in,
            const std::string& out, bool nest = false,
            const std::string& hash = "sha256") const;

  // Whether `osslsigncode verify` accepts every signature of `path` with
  // `root` as its only trusted root.
  static bool OsslsigncodeVerifies(const std::string& path,
                                   const std::string& root);

 private:
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  bool MakeRoot(const std::string& name, const std::string& subject) const;
  bool MakeSigner(const std::string& name, const std::string& root,
                  const std::string& subject, bool ecdsa, int serial,
                  SigningKey* key) const;

  std::string folder_;
  SigningKey rsa_, second_rsa_, ecdsa_, untrusted_rsa_;
  bool ok_ = false;
};

// A small, valid PE32+ image with one code section of `code_size` bytes of
// a fixed pattern, for signing.
std::vector<uint8_t> SampleImage(size_t code_size = 4096);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_AUTHENTICODE_SIGNER_H_
