// ffi_ExtractAppendedFiles: a PEExtractor whose messages go to the host's C
// callback.
#include "integrity/pe_extractor/extract_appended_files.h"

#include <string>

#include "integrity/pe_extractor/extractor.h"

namespace vostra::desktop::win32 {
namespace {

// Hands one message to the C callback as a NUL-terminated text.
void ForwardExtractorMessage(ExtractorLogCallback log,
                             const std::string& message) {
  log(message.c_str());
}

}  // namespace
}  // namespace vostra::desktop::win32

void ffi_ExtractAppendedFiles(const char* executable_path,
                              const char* output_directory,
                              ExtractorLogCallback log) {
  using vostra::desktop::win32::PEExtractor;
  if (log == nullptr) return;
  PEExtractor extractor(
      executable_path == nullptr ? "" : executable_path,
      [log](std::string message) {
        vostra::desktop::win32::ForwardExtractorMessage(log, message);
      });
  extractor.ExtractAppendedArchive(output_directory == nullptr
                                       ? ""
                                       : output_directory);
}
