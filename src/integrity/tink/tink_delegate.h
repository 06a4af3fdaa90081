// Keysets and authenticated encryption for the host: generating a keyset and
// encrypting and decrypting with one, every call given the keyset's bytes.
#ifndef KEST_INTEGRITY_TINK_TINK_DELEGATE_H_
#define KEST_INTEGRITY_TINK_TINK_DELEGATE_H_

#include <memory>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "base/export.h"
#include "bridge/serialized_data.h"
#include "platform/aead/aead.h"

namespace kest::desktop::libraries::tink {

// The AEAD of a binary keyset with secret key material; a failure carries
// this library's source location.
absl::StatusOr<std::unique_ptr<const kest::aead::Aead>> GetAeadFromKeyset(
    absl::string_view keyset);

}  // namespace kest::desktop::libraries::tink

// A new binary keyset of one AES-128-GCM key, or {null, 0}; free it with
// ffi_FreeSerializedData.
KEST_EXPORT SerializedData ffi_GenerateKeyset();

// The ciphertext of `cleartext` under the keyset's primary key with
// `associated_data` (whose pointer may be null only with length 0), or
// {null, 0}; failures are logged.
KEST_EXPORT SerializedData ffi_Encrypt(SerializedData keyset,
                                       SerializedData cleartext,
                                       SerializedData associated_data);

// The plaintext of `ciphertext`, or {null, 0}; failures are logged.
KEST_EXPORT SerializedData ffi_Decrypt(SerializedData keyset,
                                       SerializedData ciphertext,
                                       SerializedData associated_data);

// Frees the buffer of a record from the three exports above; null `data`
// (or a null record) does nothing. The record itself is left unchanged.
KEST_EXPORT void ffi_FreeSerializedData(SerializedData* data);

#endif  // KEST_INTEGRITY_TINK_TINK_DELEGATE_H_
