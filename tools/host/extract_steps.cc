// ExtractSteps: the installer is built here with the PE test builder, so
// that every run extracts a fixture made for it.
#include "tools/host/extract_steps.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "platform/win32/testing/pe_builder.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

// Builds an installer whose appended archive holds known entries, one of them named to land
// outside the output folder, and has the library unpack it. Bind looks up the export, and Run then
// lays out the archive with ArchiveBytes, puts it behind a small PE image and writes the file. The
// export returns nothing, so Run judges the outcome from the disk: it lists the output folder and
// fails if the outside file exists.
struct ArchiveEntry {
  std::string name;
  std::string payload;
};

// Each entry is its payload size in eight bytes, low byte first, then the name, a zero byte and
// the payload. A size of 5000 (0x1388) is written as 88 13 and six zero bytes.
std::string ArchiveBytes(const std::vector<ArchiveEntry>& entries) {
  std::string bytes = "B*";
  for (const ArchiveEntry& entry : entries) {
    for (int i = 0; i < 8; ++i) {
      bytes.push_back(static_cast<char>(uint64_t{entry.payload.size()} >> (8 * i)));
    }
    bytes += entry.name + std::string(1, '\0') + entry.payload;
  }
  // Nine zero bytes read as a size of zero and an empty name. An empty file differs from this by
  // its name, so empty.txt does not end the archive early.
  return bytes + std::string(9, '\0');  // the end marker
}

void PrintMessage(const char* message) {
  PrintLine(absl::StrCat("extract: message: ", message));
}

}  // namespace

absl::StatusOr<std::unique_ptr<ExtractSteps>> ExtractSteps::Bind(
    const std::string& library_path) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process. The dlclose below
  // gives back just this extra reference, so the pointer found stays valid while the original load
  // lasts.
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    return absl::FailedPreconditionError("library not loaded");
  }
  std::unique_ptr<ExtractSteps> steps(new ExtractSteps());
  steps->extract_ = reinterpret_cast<decltype(steps->extract_)>(
      dlsym(library, "ffi_ExtractAppendedFiles"));
  dlclose(library);
  if (steps->extract_ == nullptr) {
    return absl::NotFoundError("the library lacks ffi_ExtractAppendedFiles");
  }
  return steps;
}

bool ExtractSteps::Handles(const std::string& step) { return step == "extract"; }

absl::Status ExtractSteps::Run(const std::string& folder) {
  if (folder.empty()) {
    return absl::InvalidArgumentError("extract needs --extract_dir");
  }
  const std::string files = folder + "/files";
  std::error_code error;
  std::filesystem::create_directories(files, error);
  if (error) return absl::InternalError("cannot create " + files);

  const std::vector<ArchiveEntry> entries = {
      {"readme.txt", "Unpacked by the host from the installer's archive.\n"},
      {"payload.bin", std::string(5000, '\x5a')},
      {"../outside.txt", "must never be written"},
      {"empty.txt", ""},
  };
  const std::string archive = ArchiveBytes(entries);
  win32::testing::PeBuilder builder;
  builder.AddSection(".text", std::vector<uint8_t>(0x400, 0xC3))
      .Append(std::vector<uint8_t>(archive.begin(), archive.end()));
  const std::vector<uint8_t> image = builder.Build();
  const std::string installer = folder + "/setup.exe";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the export opens it by path.
  std::ofstream(installer, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  PrintLine(absl::StrCat("extract: installer ", installer, " (", image.size(),
                         " bytes: a ", builder.ImageEnd(),
                         "-byte image and an archive of ", entries.size(),
                         " entries)"));

  extract_(installer.c_str(), files.c_str(), &PrintMessage);

  std::vector<std::filesystem::path> written;
  for (const auto& entry : std::filesystem::directory_iterator(files)) {
    written.push_back(entry.path());
  }
  // Directory iteration has no fixed order, so sorting keeps the printed list the same from run to
  // run.
  std::sort(written.begin(), written.end());
  for (const std::filesystem::path& path : written) {
    PrintLine(absl::StrCat("extract: wrote ", path.filename().string(), " (",
                           std::filesystem::file_size(path), " bytes)"));
  }
  // The entry ../outside.txt, taken relative to folder/files, would land here, one level up.
  const bool escaped = std::filesystem::exists(folder + "/outside.txt");
  PrintLine(absl::StrCat("extract: ../outside.txt ",
                         escaped ? "was written outside the folder"
                                 : "was not written"));
  if (escaped) return absl::InternalError("an entry left the output folder");
  return absl::OkStatus();
}

}  // namespace kest::host
