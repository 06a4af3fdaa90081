// The encryption exports. Buffers handed to the host are the stand-in's byte
// buffers, freed with ffi_FreeSerializedData, which wipes keysets and
// plaintexts first; key material is wiped before any buffer of ours that held
// it is freed.
#include "integrity/tink/tink_delegate.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/log/log.h"
#include "base/status/status.h"
#include "integrity/coredump/call_with_core_dump_flags.h"
#include "platform/aead/keyset_handle.h"

namespace kest::desktop::libraries::tink {
namespace {

using ::kest::aead::Aead;
using ::kest::aead::ByteBuffer;
using ::kest::aead::KeysetHandle;
using ::security::coredump_sanitization::CallWithCoreDumpProtection;

// Serves keyset generation, encryption and decryption through C functions that pass
// pointer-and-length records. Encryption and decryption share one path: it checks the inputs,
// parses the keyset into a new primitive, runs the operation and releases the result buffer to the
// caller. Failures on these paths are logged and come back as this null record, so the host learns
// the reason only from the log. No keyset or primitive is kept here between calls.
constexpr SerializedData kNoResult = {nullptr, 0};

// Borrows the host's bytes without copying, so the view is valid only as long as that buffer is.
absl::string_view View(const SerializedData& data) {
  return absl::string_view(reinterpret_cast<const char*>(data.data),
                           static_cast<size_t>(data.length));
}

SerializedData HandOver(ByteBuffer buffer) {
  // Read before the release: braced initialisers run left to right, so a size() call in second
  // place would see the buffer after it had given up its bytes.
  const uint64_t length = buffer.size();
  return SerializedData{buffer.Release(), length};
}

// The default argument is evaluated where the function is called, so each return that uses it
// records its own line and not this one.
absl::Status WithLocation(absl::Status status,
                          absl::SourceLocation location =
                              absl::SourceLocation::current()) {
  util::AddSourceLocation(&status, location);
  return status;
}

// A null associated-data pointer stands for the empty string only with
// length 0; with any other length it is refused, never read.
bool AssociatedData(const SerializedData& data, absl::string_view* out) {
  if (data.data == nullptr) {
    *out = absl::string_view();
    return data.length == 0;
  }
  *out = View(data);
  return true;
}

enum class Operation { kEncrypt, kDecrypt };

SerializedData Run(Operation operation, SerializedData keyset,
                   SerializedData text, SerializedData associated_data) {
  const bool encrypt = operation == Operation::kEncrypt;
  if (keyset.data == nullptr) {
    LOG(ERROR) << (encrypt ? "Error encrypting: keyset buffer is null"
                           : "Error decrypting: keyset buffer is null");
    return kNoResult;
  }
  // Unlike associated data, a null text is refused even with length 0. An empty message needs a
  // non-null pointer with length 0.
  if (text.data == nullptr) {
    LOG(ERROR) << (encrypt ? "Error encrypting: cleartext buffer is null"
                           : "Error decrypting: ciphertext is null");
    return kNoResult;
  }
  absl::string_view ad;
  if (!AssociatedData(associated_data, &ad)) {
    LOG(ERROR) << (encrypt ? "Error encrypting: " : "Error decrypting: ")
               << "associated data buffer is null with length "
               << associated_data.length;
    return kNoResult;
  }
  absl::StatusOr<std::unique_ptr<const Aead>> aead =
      GetAeadFromKeyset(View(keyset));
  if (!aead.ok()) {
    LOG(ERROR) << util::StatusToString(aead.status());
    return kNoResult;
  }
  // Decryption succeeds only with the same associated data that was given when encrypting, because
  // the authentication tag covers it along with the ciphertext.
  absl::StatusOr<ByteBuffer> result = CallWithCoreDumpProtection([&] {
    return encrypt ? (*aead)->Encrypt(View(text), ad)
                   : (*aead)->Decrypt(View(text), ad);
  });
  if (!result.ok()) {
    LOG(ERROR) << (encrypt ? "" : "Error decrypting: ")
               << util::StatusToString(result.status());
    return kNoResult;
  }
  return HandOver(*std::move(result));
}

// Works in two steps, creating the handle and serializing it, and each runs under core dump
// protection because both handle raw key bytes. The handle is destroyed on return, so the
// serialized bytes are all that the caller receives.
SerializedData GenerateKeyset() {
  // The primitives are built in and need no registration, which cannot fail.
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
      CallWithCoreDumpProtection([] { return KeysetHandle::GenerateAes128Gcm(); });
  if (!handle.ok()) {
    LOG(ERROR) << "Error generating keyset handle: "
               << util::StatusToString(handle.status());
    return kNoResult;
  }
  // Serialized straight into the buffer handed out, so that no intermediate
  // copy of the key is left to wipe.
  absl::StatusOr<ByteBuffer> bytes = CallWithCoreDumpProtection(
      [&] { return (*handle)->SerializeWithSecret(); });
  if (!bytes.ok()) {
    LOG(ERROR) << "Error serializing keyset: "
               << util::StatusToString(bytes.status());
    return kNoResult;
  }
  return HandOver(*std::move(bytes));
}

}  // namespace

// The handle lives only inside this function, so the returned primitive must be usable without it.
// Parsing and building the primitive can each fail, and each failure gets its own source location.
absl::StatusOr<std::unique_ptr<const Aead>> GetAeadFromKeyset(
    absl::string_view keyset) {
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
      CallWithCoreDumpProtection(
          [&] { return KeysetHandle::ReadWithSecret(keyset); });
  if (!handle.ok()) return WithLocation(handle.status());
  absl::StatusOr<std::unique_ptr<const Aead>> aead = (*handle)->GetAead();
  if (!aead.ok()) return WithLocation(aead.status());
  return aead;
}

}  // namespace kest::desktop::libraries::tink

using ::kest::desktop::libraries::tink::Operation;

SerializedData ffi_GenerateKeyset() {
  return kest::desktop::libraries::tink::GenerateKeyset();
}

SerializedData ffi_Encrypt(SerializedData keyset, SerializedData cleartext,
                           SerializedData associated_data) {
  return kest::desktop::libraries::tink::Run(Operation::kEncrypt, keyset,
                                             cleartext, associated_data);
}

SerializedData ffi_Decrypt(SerializedData keyset, SerializedData ciphertext,
                           SerializedData associated_data) {
  return kest::desktop::libraries::tink::Run(Operation::kDecrypt, keyset,
                                             ciphertext, associated_data);
}

// The length must be the one handed out with the pointer, since both are needed to release the
// buffer. The record still holds the old pointer afterwards, so a caller must pass each buffer
// only once.
void ffi_FreeSerializedData(SerializedData* data) {
  if (data == nullptr) return;
  kest::aead::ByteBuffer::FreeReleased(data->data,
                                       static_cast<size_t>(data->length));
}
