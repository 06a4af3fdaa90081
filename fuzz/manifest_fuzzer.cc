// Fuzz target: signed-manifest verification over arbitrary manifest and
// signature files. The first byte gives the signature's length; the
// signature is checked with the built-in keyset, then the manifest is taken
// through the steps with a check that accepts it, so that parsing and the
// result are reached.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/status/status.h"
#include "bridge/serialized_data.h"
#include "integrity/manifest/yorin_manifest_verifier.h"

namespace {

const std::string& Folder() {
  static const std::string* const folder = [] {
    std::string pattern = "/tmp/kest_manifest_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  return *folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t signature_size = std::min<size_t>(data[0], size - 1);
  const std::string manifest = Folder() + "/manifest.pb";
  const std::string signature = Folder() + "/manifest.sig";
  WriteFile(signature, data + 1, signature_size);
  WriteFile(manifest, data + 1 + signature_size, size - 1 - signature_size);
  using kest::desktop::libraries::quvo_manifest::VerifyYorinManifest;
  SerializedData checked =
      VerifyAndExtractYorinManifestInfo(manifest.c_str(), signature.c_str());
  std::free(checked.data);
  SerializedData accepted = VerifyYorinManifest(
      manifest.c_str(), signature.c_str(),
      [](absl::string_view, absl::string_view) { return absl::OkStatus(); });
  std::free(accepted.data);
  return 0;
}
