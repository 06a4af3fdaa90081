// Fuzz target: a package manifest file from outside, read by ParseManifest
// as the file the host named (no module), with its integrity data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "integrity/process_identity/manifest_parser.h"

namespace {

const std::string& ManifestPath() {
  // Built on the first call only; later inputs reuse the same path.
  static const std::string* const path = [] {
    std::string pattern = "/tmp/kest_package_manifest_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    // Static because std::atexit takes a plain function pointer, so the lambda cannot capture the
    // folder.
    static const std::string* const folder = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return new std::string(pattern + "/manifest.xml");
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ManifestPath();
  // Mode "wb" truncates, so no tail of a longer earlier input survives.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  // Closing flushes the buffered bytes, which must reach the file before ParseManifest reads it by
  // path.
  std::fclose(file);
  kest::desktop::libraries::process_identity::ManifestData manifest;
  kest::desktop::libraries::process_identity::IntegrityData integrity;
  // Widening char by char is correct only while the path stays ASCII, as this template does.
  const std::u16string wide(path.begin(), path.end());
  (void)kest::desktop::libraries::process_identity::ParseManifest(
      nullptr, wide, wide, &manifest, &integrity);
  return 0;
}
