// The encryption and signed-manifest steps of the host stand-in.
#include "tools/host/crypto_steps.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "tools/host/host_output.h"
#include "tools/host/manifest_signer.h"

namespace kest::host {
namespace {

// Runs an encryption round trip and a signed-manifest check through functions looked up in an
// already loaded library. Bind fills the function pointers, and Run maps a step name to a method.
// The keyset step stores its result in keyset_, encrypt uses that to fill ciphertext_, and decrypt
// needs both, so these three must run in that order; manifest stands alone. Buffers returned by
// the library are copied into strings and released at once. The wire-format helpers above the
// class methods build the sample manifest and take apart the verification result.
constexpr char kMessage[] = "a secret message from the host";
constexpr char kAssociatedData[] = "player-1";
constexpr uint32_t kManifestKeyId = 0x4d414e49;

// Lends the string's memory without copying, so the string must outlive the call that receives the
// view. A temporary made from a literal lasts until the end of the full expression, which covers
// the call. The const_cast is there only because the struct's pointer is not const.
HostSerializedData View(const std::string& bytes) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
          bytes.size()};
}

std::string Quoted(absl::string_view text) {
  return absl::StrCat("\"", absl::CHexEscape(text), "\"");
}

// The library's log lines about a failure arrive through the bridge before
// the call returns; this only names what the host sees.
std::string Nothing() { return "{null, 0}"; }

// One field of the verification result: its number and, for a
// length-delimited field, its bytes; for a varint field, its value.
struct WireField {
  uint32_t number = 0;
  uint64_t value = 0;
  std::string bytes;
};

// The fields of `message`, or false when it is not well formed.
bool ReadFields(const std::string& message, std::vector<WireField>* fields) {
  google::protobuf::io::CodedInputStream in(
      reinterpret_cast<const uint8_t*>(message.data()), static_cast<int>(message.size()));
  // A tag of 0 ends the loop at the end of the input and on a bad tag alike; ConsumedEntireMessage
  // below separates the two.
  while (const uint32_t tag = in.ReadTag()) {
    WireField field;
    field.number = tag >> 3;
    uint32_t size = 0;
    // Each branch is true when reading failed. Only varint (0) and length-delimited (2) fields are
    // accepted; any other wire type makes the message malformed.
    if ((tag & 7) == 0 ? !in.ReadVarint64(&field.value)
        : (tag & 7) == 2 ? !in.ReadVarint32(&size) ||
                               !in.ReadString(&field.bytes, static_cast<int>(size))
                         : true) {
      return false;
    }
    fields->push_back(std::move(field));
  }
  return in.ConsumedEntireMessage();
}

// Prints a YorinManifestVerificationResult: the file entries, or the error.
absl::Status PrintVerificationResult(const std::string& result) {
  std::vector<WireField> top;
  // The result must hold exactly one field, whose number tells success from error. Reading top[0]
  // below relies on this size check.
  if (!ReadFields(result, &top) || top.size() != 1) {
    return absl::DataLossError("the verification result does not parse");
  }
  std::vector<WireField> body;
  if (!ReadFields(top[0].bytes, &body)) {
    return absl::DataLossError("the verification result does not parse");
  }
  // Field 2 carries an error. It is printed and still returns OK, because a manifest refused by
  // the library is an outcome to show, not a failure of the step.
  if (top[0].number == 2) {
    int code = 0;
    std::string message;
    for (const WireField& f : body) {
      if (f.number == 1) code = static_cast<int>(f.value);
      if (f.number == 2) message = f.bytes;
    }
    PrintLine(absl::StrCat("  error ", code, ": ", message));
    return absl::OkStatus();
  }
  PrintLine(absl::StrCat("  manifest info with ", body.size(), " file entries:"));
  for (const WireField& entry : body) {
    std::vector<WireField> parts;
    if (!ReadFields(entry.bytes, &parts)) {
      return absl::DataLossError("a file entry does not parse");
    }
    std::string path, hash;
    // Field 1 is the path, and any other number is taken as the hash.
    for (const WireField& f : parts) (f.number == 1 ? path : hash) = f.bytes;
    PrintLine(absl::StrCat("    ", path, "  sha256 ", hash.empty() ? "(none)" : hash));
  }
  return absl::OkStatus();
}

// A serialized YorinManifest of a few files.
std::string ExampleManifest() {
  // The last file has no hash, so the sample also covers an entry without that field.
  const std::pair<const char*, const char*> files[] = {
      {"bin/game.exe", "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg="},
      {"data/level1.pak", "LCa0a2j/xo/5m0U8HTBBNBNCLXBkg7+g+YpeiGJm564="},
      {"data/readme.txt", ""}};
  std::string manifest;
  for (const auto& [path, hash] : files) {
    std::string entry;
    // 0x0a is tag 10: field 1, length-delimited. The length fits one byte only below 128, where a
    // varint is a single byte. The paths here have 12 or 15 characters and the hashes 44; a longer
    // value would need real varint encoding.
    entry += '\x0a';
    entry += static_cast<char>(std::strlen(path));
    entry += path;
    if (*hash != '\0') {
      // 0x22 is 34, and 34 >> 3 = 4 with 34 & 7 = 2: field 4, length-delimited.
      entry += '\x22';
      entry += static_cast<char>(std::strlen(hash));
      entry += hash;
    }
    // Each entry is again a length-delimited field 1, under the same limit of 127 bytes. The three
    // entries take 60, 63 and 17 bytes; two more bytes each for tag and length make a manifest of
    // 146.
    manifest += '\x0a';
    manifest += static_cast<char>(entry.size());
    manifest += entry;
  }
  return manifest;
}

}  // namespace

// Resolves every export before returning, so the steps need no null checks on the pointers. A
// missing name destroys the half-filled object and is given in the error.
absl::StatusOr<std::unique_ptr<CryptoSteps>> CryptoSteps::Bind(
    const std::string& library_path) {
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrCat("the library is not loaded: ", library_path));
  }
  std::unique_ptr<CryptoSteps> steps(new CryptoSteps);
  // Pairs each export name with the address of its member, so a new export needs one more row
  // here. The casts drop the function types; the members' declarations have to match the library.
  struct {
    const char* name;
    void** slot;
  } const exports[] = {
      {"ffi_GenerateKeyset", reinterpret_cast<void**>(&steps->generate_keyset_)},
      {"ffi_Encrypt", reinterpret_cast<void**>(&steps->encrypt_)},
      {"ffi_Decrypt", reinterpret_cast<void**>(&steps->decrypt_)},
      {"ffi_FreeSerializedData", reinterpret_cast<void**>(&steps->free_serialized_data_)},
      {"VerifyAndExtractYorinManifestInfo", reinterpret_cast<void**>(&steps->verify_manifest_)},
      {"ffi_FreeHandle", reinterpret_cast<void**>(&steps->free_handle_)},
  };
  for (const auto& e : exports) {
    *e.slot = dlsym(library, e.name);
    if (*e.slot == nullptr) {
      return absl::NotFoundError(absl::StrCat("the library lacks ", e.name));
    }
  }
  return steps;
}

bool CryptoSteps::Handles(const std::string& step) {
  return step == "keyset" || step == "encrypt" || step == "decrypt" ||
         step == "manifest";
}

// Any name other than the first three runs VerifyManifest, so callers should check Handles
// beforehand.
absl::Status CryptoSteps::Run(const std::string& step) {
  if (step == "keyset") return GenerateKeyset();
  if (step == "encrypt") return Encrypt();
  if (step == "decrypt") return Decrypt();
  return VerifyManifest();
}

absl::Status CryptoSteps::GenerateKeyset() {
  HostSerializedData keyset = generate_keyset_();
  if (keyset.data == nullptr) return absl::InternalError("ffi_GenerateKeyset failed");
  // Takes a copy before the library's buffer is freed; the later steps lend out this copy. Running
  // the step again replaces keyset_ but leaves ciphertext_ as it was, so encrypt should follow
  // before the next decrypt.
  keyset_.assign(reinterpret_cast<char*>(keyset.data), keyset.length);
  free_serialized_data_(&keyset);
  // The keyset starts with its primary key id (field 1).
  uint32_t id = 0;
  google::protobuf::io::CodedInputStream in(
      reinterpret_cast<const uint8_t*>(keyset_.data()), static_cast<int>(keyset_.size()));
  // 0x08 is the tag of field 1 with wire type varint. The id is read only for the printed line;
  // later steps pass the keyset on whole.
  if (in.ReadTag() != 0x08 || !in.ReadVarint32(&id)) {
    return absl::DataLossError("the keyset does not start with its primary key id");
  }
  PrintLine(absl::StrCat("keyset generated: ", keyset_.size(),
                         " bytes, primary key id 0x", absl::Hex(id, absl::kZeroPad8)));
  return absl::OkStatus();
}

absl::Status CryptoSteps::Encrypt() {
  if (keyset_.empty()) return absl::FailedPreconditionError("run keyset first");
  // kMessage and kAssociatedData become temporary strings without their terminating zero, so 30
  // bytes of message are encrypted.
  HostSerializedData sealed =
      encrypt_(View(keyset_), View(kMessage), View(kAssociatedData));
  if (sealed.data == nullptr) return absl::InternalError("ffi_Encrypt failed");
  ciphertext_.assign(reinterpret_cast<char*>(sealed.data), sealed.length);
  free_serialized_data_(&sealed);
  PrintLine(absl::StrCat("encrypted ", Quoted(kMessage), " (", std::strlen(kMessage),
                         " bytes) with associated data ", Quoted(kAssociatedData),
                         ": ciphertext of ", ciphertext_.size(), " bytes, prefix ",
                         absl::BytesToHexString(ciphertext_.substr(0, 5))));
  return absl::OkStatus();
}

absl::Status CryptoSteps::Decrypt() {
  if (ciphertext_.empty()) return absl::FailedPreconditionError("run encrypt first");
  HostSerializedData opened =
      decrypt_(View(keyset_), View(ciphertext_), View(kAssociatedData));
  if (opened.data == nullptr) return absl::InternalError("ffi_Decrypt failed");
  // The length is given explicitly, so the plaintext needs no terminating zero and may contain
  // zero bytes.
  const std::string text(reinterpret_cast<char*>(opened.data), opened.length);
  free_serialized_data_(&opened);
  PrintLine(absl::StrCat("decrypted ", ciphertext_.size(), " bytes: ", Quoted(text),
                         text == kMessage ? " (the message)" : " (NOT the message)"));
  if (text != kMessage) return absl::DataLossError("the plaintext differs");

  // The same ciphertext under other associated data must not decrypt.
  HostSerializedData refused =
      decrypt_(View(keyset_), View(ciphertext_), View("player-2"));
  PrintLine(absl::StrCat("decrypting with associated data \"player-2\" gives ",
                         refused.data == nullptr ? Nothing() : "a plaintext"));
  // Here a null result is the success case. A plaintext would mean that the associated data was
  // not checked, and it still has to be freed before the error is returned.
  if (refused.data != nullptr) {
    free_serialized_data_(&refused);
    return absl::InternalError("other associated data decrypted");
  }
  return absl::OkStatus();
}

// Makes a signing key, gives the library its public half, signs a sample manifest and has the
// library verify that manifest and an altered copy against the same signature.
absl::Status CryptoSteps::VerifyManifest() {
  absl::StatusOr<ManifestSigner> signer = ManifestSigner::Create(kManifestKeyId);
  if (!signer.ok()) return signer.status();
  const std::string keyset = signer->PublicKeyset();
  // The library's built-in keyset is a deployment setting; the host sets it
  // to this run's key before the first verification loads it.
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag("yorin_manifest_public_keyset");
  std::string error;
  // The flag takes text, so the binary keyset is passed as base64. The null test comes first
  // because the lookup finds nothing if no such flag is registered.
  if (flag == nullptr || !flag->ParseFrom(absl::Base64Escape(keyset), &error)) {
    return absl::NotFoundError("cannot set the library's yorin_manifest_public_keyset");
  }
  PrintLine(absl::StrCat("signing key made: public keyset of ", keyset.size(),
                         " bytes (", absl::Base64Escape(keyset).size(),
                         " base64 characters), key id 0x",
                         absl::Hex(kManifestKeyId, absl::kZeroPad8)));

  std::string folder = std::filesystem::temp_directory_path() / "kest-host-manifest.XXXXXX";
  // mkdtemp writes the unique name over the X characters in place, so folder must be a writable
  // string and holds the real path from here on.
  if (mkdtemp(folder.data()) == nullptr) {
    return absl::InternalError("cannot make a temporary folder");
  }
  const std::string manifest = ExampleManifest();
  absl::StatusOr<std::string> signature = signer->Sign(manifest);
  if (!signature.ok()) return signature.status();
  std::string tampered = manifest;
  // Flips the lowest bit of the final 't' in "data/readme.txt", giving 'u'. No tag or length
  // changes, so the file still parses and only the signature can reveal the difference.
  tampered[tampered.size() - 1] ^= 1;  // still a manifest, no longer signed
  const std::string manifest_path = folder + "/manifest.pb";
  const std::string tampered_path = folder + "/tampered.pb";
  const std::string signature_path = folder + "/manifest.sig";
  // Each stream is a temporary that is destroyed at the end of its statement, which flushes and
  // closes the file before the library opens it by path.
  std::ofstream(manifest_path, std::ios::binary) << manifest;
  std::ofstream(tampered_path, std::ios::binary) << tampered;
  std::ofstream(signature_path, std::ios::binary) << *signature;
  PrintLine(absl::StrCat("manifest of ", manifest.size(), " bytes signed: signature of ",
                         signature->size(), " bytes"));

  absl::Status status = absl::OkStatus();
  for (const auto& [what, path] : {std::pair<const char*, const std::string&>(
                                       "the signed manifest", manifest_path),
                                   {"the manifest changed after signing", tampered_path}}) {
    HostSerializedData result = verify_manifest_(path.c_str(), signature_path.c_str());
    if (result.data == nullptr) {
      status = absl::InternalError("VerifyAndExtractYorinManifestInfo returned nothing");
      // Leaves by break, not return, so that the folder is still removed below.
      break;
    }
    // The result's length is 32 bits wide; the upper half is padding.
    const std::string bytes(reinterpret_cast<char*>(result.data),
                            static_cast<uint32_t>(result.length));
    // This release function takes the bare data pointer, unlike free_serialized_data_, which takes
    // the address of the struct. The bytes were copied just above.
    free_handle_(result.data);
    PrintLine(absl::StrCat("verifying ", what, ": result of ", bytes.size(), " bytes"));
    status = PrintVerificationResult(bytes);
    if (!status.ok()) break;
  }
  // The overload with an error code does not throw, so a failed cleanup cannot hide the status of
  // the verification.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}

}  // namespace kest::host
