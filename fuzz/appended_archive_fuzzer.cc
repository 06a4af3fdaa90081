// Fuzz target: an installer from outside (a PE image with an archive behind
// it), extracted into an empty folder. Whatever the input, nothing may
// appear beside that folder, and the folder is emptied after every run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "integrity/pe_extractor/extractor.h"

namespace {

struct Folders {
  std::string root, input, output;
};

const Folders& Paths() {
  static const Folders* const folders = [] {
    std::string pattern = "/tmp/kest_appended_archive_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* f = new Folders{pattern, pattern + "/setup.exe", pattern + "/out"};
    std::filesystem::create_directory(f->output);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Paths().root, ignored);
    });
    return f;
  }();
  return *folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folders& paths = Paths();
  FILE* file = std::fopen(paths.input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  {
    vostra::desktop::win32::PEExtractor extractor(paths.input,
                                                  [](std::string) {});
    extractor.ExtractAppendedArchive(paths.output);
  }
  // Only the input and the output folder may be in the root.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(paths.root)) {
    (void)entry;
    ++entries;
  }
  if (entries != 2) std::abort();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(paths.output)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
