// The host's encryption and signed-manifest steps: generate a keyset,
// encrypt and decrypt a message with it, and verify a manifest signed at run
// time with a key pair made for the run.
#ifndef KEST_TOOLS_HOST_CRYPTO_STEPS_H_
#define KEST_TOOLS_HOST_CRYPTO_STEPS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace kest::host {

// The record the encryption exports pass and return by value.
struct HostSerializedData {
  unsigned char* data;
  uint64_t length;
};

class CryptoSteps {
 public:
  // Binds the exports of the already loaded library at `library_path`.
  static absl::StatusOr<std::unique_ptr<CryptoSteps>> Bind(
      const std::string& library_path);

  // True for "keyset", "encrypt", "decrypt" and "manifest".
  static bool Handles(const std::string& step);
  // Runs one of them; encrypt needs a keyset step before it, decrypt an
  // encrypt step.
  absl::Status Run(const std::string& step);

 private:
  CryptoSteps() = default;

  absl::Status GenerateKeyset();
  absl::Status Encrypt();
  absl::Status Decrypt();
  absl::Status VerifyManifest();

  HostSerializedData (*generate_keyset_)() = nullptr;
  HostSerializedData (*encrypt_)(HostSerializedData, HostSerializedData,
                                 HostSerializedData) = nullptr;
  HostSerializedData (*decrypt_)(HostSerializedData, HostSerializedData,
                                 HostSerializedData) = nullptr;
  void (*free_serialized_data_)(HostSerializedData*) = nullptr;
  HostSerializedData (*verify_manifest_)(const char*, const char*) = nullptr;
  void (*free_handle_)(void*) = nullptr;

  std::string keyset_;
  std::string ciphertext_;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_CRYPTO_STEPS_H_
