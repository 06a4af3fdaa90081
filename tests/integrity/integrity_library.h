// The encryption and manifest exports found in the built libkest_native.so,
// and a reader of the manifest verification result's wire bytes (generated
// code would register the library's schemas a second time).
#ifndef KEST_TESTS_INTEGRITY_INTEGRITY_LIBRARY_H_
#define KEST_TESTS_INTEGRITY_INTEGRITY_LIBRARY_H_

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "bridge/serialized_data.h"
#include "google/protobuf/io/coded_stream.h"
#include "tests/bridge/native_library.h"

namespace kest::testing {

// Binds five exports of the native library to typed function pointers once per process, and holds
// the helpers that carry data across that boundary. Bytes wraps a string as an input record
// without copying it, and ReadManifestResult turns the buffer returned by verify_manifest into a
// plain struct, freeing it on the way. The wire format is walked by hand with CodedInputStream,
// and an unexpected field makes the result count as not parsed.
struct IntegrityLibrary {
  SerializedData (*generate_keyset)() = nullptr;
  // Takes the keyset, the cleartext and the associated data, in that order; decrypt takes the
  // ciphertext in the middle. Buffers they return are released with free_serialized_data.
  SerializedData (*encrypt)(SerializedData, SerializedData,
                            SerializedData) = nullptr;
  SerializedData (*decrypt)(SerializedData, SerializedData,
                            SerializedData) = nullptr;
  void (*free_serialized_data)(SerializedData*) = nullptr;
  // Takes the manifest path and the signature path. Its buffer is released with free by
  // ReadManifestResult, not with free_serialized_data.
  SerializedData (*verify_manifest)(const char*, const char*) = nullptr;

  // Loaded once per process with the bridge's exports; ends the process
  // when an export is missing.
  static const IntegrityLibrary& Get() {
    // Initialization of a function-local static is thread-safe, so a first call from several
    // threads still loads once.
    static const IntegrityLibrary library = Load();
    return library;
  }

 private:
  // Exports are looked up by name, which says nothing about their parameters, so the pointer types
  // above must be kept in step with the library.
  static IntegrityLibrary Load() {
    IntegrityLibrary l;
    const NativeLibrary& native = NativeLibrary::Get();
    native.Bind(l.generate_keyset, "ffi_GenerateKeyset");
    native.Bind(l.encrypt, "ffi_Encrypt");
    native.Bind(l.decrypt, "ffi_Decrypt");
    native.Bind(l.free_serialized_data, "ffi_FreeSerializedData");
    native.Bind(l.verify_manifest, "VerifyAndExtractYorinManifestInfo");
    return l;
  }
};

// The record borrows the memory, so the string must outlive the call. The const_cast merely fits
// the record's type. An empty std::string still gives a non-null pointer, which the exports treat
// differently from null.
inline SerializedData Bytes(absl::string_view bytes) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
          bytes.size()};
}

// A YorinManifestVerificationResult as read from its wire bytes.
struct ManifestResult {
  // Set last, once the whole message has been read. has_info or has_error may already be true when
  // it is false, so check this first.
  bool parsed = false;
  bool has_info = false;
  bool has_error = false;
  int error_code = 0;
  std::string message;
  // relative_file_path, sha256_hash; empty text when absent
  std::vector<std::pair<std::string, std::string>> entries;
};

// A size above INT_MAX turns negative in the cast, and ReadString refuses it.
inline bool ReadLengthDelimited(google::protobuf::io::CodedInputStream* in,
                                std::string* out) {
  uint32_t size = 0;
  return in->ReadVarint32(&size) && in->ReadString(out, static_cast<int>(size));
}

// Accepts field 1 (tag 0x0a) and field 2 (tag 0x12) in either order; a repeated field replaces the
// earlier value. Another tag or a cut-off value gives false.
inline bool ReadEntry(const std::string& bytes,
                      std::pair<std::string, std::string>* entry) {
  google::protobuf::io::CodedInputStream in(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  // ReadTag returns 0 at the end of the input, which ends the loop.
  while (uint32_t tag = in.ReadTag()) {
    if (tag == 0x0a && ReadLengthDelimited(&in, &entry->first)) continue;
    if (tag == 0x12 && ReadLengthDelimited(&in, &entry->second)) continue;
    return false;
  }
  return true;
}

// Reads and frees (with the C runtime's free, as ffi_FreeHandle does) the
// result of VerifyAndExtractYorinManifestInfo.
inline ManifestResult ReadManifestResult(SerializedData data) {
  ManifestResult result;
  if (data.data == nullptr) return result;
  const std::string bytes(reinterpret_cast<char*>(data.data),
                          static_cast<uint32_t>(data.length));
  // The bytes are copied by now, so freeing here covers each of the returns below.
  std::free(data.data);
  google::protobuf::io::CodedInputStream in(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  std::string body;
  const uint32_t tag = in.ReadTag();
  // The message must be exactly one length-delimited field; bytes after it leave the result
  // unparsed.
  if (!ReadLengthDelimited(&in, &body) || in.ReadTag() != 0) return result;
  google::protobuf::io::CodedInputStream inner(
      reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
  // Field 1 is the info, a list of entries. Field 2, tag 0x12 below, is the error.
  if (tag == 0x0a) {
    result.has_info = true;
    while (uint32_t t = inner.ReadTag()) {
      std::string entry_bytes;
      std::pair<std::string, std::string> entry;
      if (t != 0x0a || !ReadLengthDelimited(&inner, &entry_bytes) ||
          !ReadEntry(entry_bytes, &entry)) {
        return result;
      }
      result.entries.push_back(entry);
    }
  } else if (tag == 0x12) {
    result.has_error = true;
    while (uint32_t t = inner.ReadTag()) {
      uint32_t code = 0;
      // If the varint is cut off, control falls to the next condition, where tag 0x08 differs from
      // 0x12 and the result stays unparsed.
      if (t == 0x08 && inner.ReadVarint32(&code)) {
        result.error_code = static_cast<int>(code);
      } else if (t != 0x12 || !ReadLengthDelimited(&inner, &result.message)) {
        return result;
      }
    }
  } else {
    return result;
  }
  result.parsed = true;
  return result;
}

}  // namespace kest::testing

#endif  // KEST_TESTS_INTEGRITY_INTEGRITY_LIBRARY_H_
