// The manifest verification steps, the keyset cache and the export. No step
// logs: every outcome is in the result message.
#include "integrity/manifest/yorin_manifest_verifier.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "absl/flags/flag.h"
#include "google/protobuf/arena.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "integrity/file/file_contents.h"
#include "integrity/manifest/signature_verifier.h"
#include "integrity/proto/yorin_manifest.pb.h"

#ifndef KEST_YORIN_MANIFEST_PUBLIC_KEYSET
#define KEST_YORIN_MANIFEST_PUBLIC_KEYSET ""
#endif

// VerifyWithBuiltInKeyset reads this flag once, on its first call, so setting it later in the
// process has no effect.
ABSL_FLAG(std::string, yorin_manifest_public_keyset,
          KEST_YORIN_MANIFEST_PUBLIC_KEYSET,
          "Standard base64 of the binary public keyset that signed package "
          "manifests are verified against.");

namespace kest::desktop::libraries::quvo_manifest {
namespace {

using ::kest::cordavin::packaging::format::proto::download::YorinManifest;
using ::kest::cordavin::packaging::format::proto::download::YorinManifestEntry;
using ErrorCode = proto::YorinManifestDataError;

// Copies the message into a malloc'ed buffer that the caller owns. The copy is what lets
// VerifyYorinManifest return a result whose message dies with its arena.
SerializedData Serialize(const proto::YorinManifestVerificationResult& result) {
  const size_t size = result.ByteSizeLong();
  // The host reads a 32-bit length; protobuf writes at most 2 GiB.
  if (size > static_cast<size_t>(INT_MAX)) return {nullptr, 0};
  // malloc(0) may return null, which would look like a failed allocation, so an empty message
  // still gets one byte while its length stays 0.
  auto* buffer = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
  if (buffer == nullptr) return {nullptr, 0};
  if (!result.SerializeToArray(buffer, static_cast<int>(size))) {
    std::free(buffer);
    return {nullptr, 0};
  }
  return {buffer, size};
}


// Reads one of the two files into `bytes`; the error result when it does not
// exist (`missing` and `missing_text` followed by the path) or cannot be read.
std::optional<SerializedData> ReadInput(const char* path,
                                        ErrorCode::ErrorCode missing,
                                        absl::string_view missing_text,
                                        std::string* bytes) {
  // Checked apart from the read so that a missing file gets its own code. A folder passes this
  // check and then fails in GetFileContents, so it comes back as FILE_READ_ERROR, as does a file
  // removed between the two calls.
  if (!speech::portable::core::PathExists(path)) {
    return MakeYorinManifestErrorResult(missing, absl::StrCat(missing_text, path));
  }
  absl::StatusOr<std::string> contents = speech::portable::core::GetFileContents(path);
  if (!contents.ok()) {
    return MakeYorinManifestErrorResult(ErrorCode::FILE_READ_ERROR,
                                        contents.status().message());
  }
  *bytes = *std::move(contents);
  // No value means success: `bytes` is filled only on this path and is left untouched on each
  // error path.
  return std::nullopt;
}

}  // namespace

SerializedData MakeYorinManifestErrorResult(
    proto::YorinManifestDataError::ErrorCode code, absl::string_view message) {
  proto::YorinManifestVerificationResult result;
  proto::YorinManifestDataError* error = result.mutable_error();
  error->set_error_code(code);
  error->set_message(std::string(message));
  return Serialize(result);
}

// The info is taken by value and moved into the result, so a caller can hand over a long file list
// without copying it.
SerializedData MakeYorinManifestInfoResult(proto::YorinManifestInfo info) {
  proto::YorinManifestVerificationResult result;
  *result.mutable_manifest_info() = std::move(info);
  return Serialize(result);
}

// The order of the steps decides which error is reported: with both files missing, the manifest's
// code wins. Parsing comes after the signature check, so the parser sees only bytes that `verify`
// accepted.
SerializedData VerifyYorinManifest(const char* manifest_path,
                                   const char* signature_path,
                                   VerifyCallable verify) {
  // The file functions need a real string, so null becomes an empty path. No file has that path,
  // so the result is the not-found error with nothing after its colon.
  const char* manifest = manifest_path == nullptr ? "" : manifest_path;
  const char* signature = signature_path == nullptr ? "" : signature_path;
  std::string manifest_bytes;
  std::string signature_bytes;
  if (std::optional<SerializedData> failure =
          ReadInput(manifest, ErrorCode::MANIFEST_FILE_NOT_FOUND,
                    "Manifest file not found: ", &manifest_bytes)) {
    return *failure;
  }
  if (std::optional<SerializedData> failure =
          ReadInput(signature, ErrorCode::SIGNATURE_FILE_NOT_FOUND,
                    "Signature file not found: ", &signature_bytes)) {
    return *failure;
  }
  // The check runs on the bytes in memory, and the same buffer is parsed below. Reading the file
  // again for parsing would let it change between the check and its use.
  if (absl::Status status = verify(manifest_bytes, signature_bytes);
      !status.ok()) {
    return MakeYorinManifestErrorResult(ErrorCode::SIGNATURE_INVALID,
                                        status.message());
  }
  // The manifest and the result live on one arena: a manifest lists many
  // files, and their strings would otherwise be allocated one by one.
  google::protobuf::Arena arena;
  auto* parsed = google::protobuf::Arena::CreateMessage<YorinManifest>(&arena);
  if (!parsed->ParseFromString(manifest_bytes)) {
    return MakeYorinManifestErrorResult(ErrorCode::MANIFEST_PARSE_ERROR,
                                        "Failed to parse YorinManifest proto.");
  }
  auto* result = google::protobuf::Arena::CreateMessage<
      proto::YorinManifestVerificationResult>(&arena);
  // Taken before the loop, which sets `manifest_info` even for a manifest with no entries. Without
  // this, such a result would carry neither an error nor an info.
  proto::YorinManifestInfo* info = result->mutable_manifest_info();
  info->mutable_file_entries()->Reserve(parsed->manifest_entry_size());
  // The entries are mutable because their strings are moved out, so `parsed` must not be read for
  // them afterwards. Only the path and the hash reach the host; the other entry fields are
  // dropped.
  for (YorinManifestEntry& entry : *parsed->mutable_manifest_entry()) {
    proto::YorinManifestInfo::FileEntry* file = info->add_file_entries();
    file->set_relative_file_path(std::move(*entry.mutable_file_path()));
    // An entry without a hash yields an empty string here, and setting it still marks the field as
    // present in the result.
    file->set_sha256_hash(std::move(*entry.mutable_sha256_hash()));
  }
  return Serialize(*result);
}

absl::Status VerifyWithBuiltInKeyset(absl::string_view manifest,
                                     absl::string_view signature) {
  // Loaded once per process and never freed; a failure is kept as well.
  static const absl::StatusOr<std::unique_ptr<const kest::aead::KeysetHandle>>*
      const keyset =
          new absl::StatusOr<std::unique_ptr<const kest::aead::KeysetHandle>>(
              LoadPublicKeysetFromBase64(
                  absl::GetFlag(FLAGS_yorin_manifest_public_keyset)));
  // A keyset that failed to load reaches the host as SIGNATURE_INVALID with the load error as its
  // message, since VerifyYorinManifest reports each failure of its callable under that code.
  if (!keyset->ok()) return keyset->status();
  return VerifySignature(manifest, signature, keyset->value().get());
}

}  // namespace kest::desktop::libraries::quvo_manifest

SerializedData VerifyAndExtractYorinManifestInfo(const char* manifest_path,
                                                 const char* signature_path) {
  return kest::desktop::libraries::quvo_manifest::VerifyYorinManifest(
      manifest_path, signature_path,
      kest::desktop::libraries::quvo_manifest::VerifyWithBuiltInKeyset);
}
