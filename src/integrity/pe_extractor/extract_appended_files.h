// The export that unpacks the archive appended behind an executable.
#ifndef KEST_INTEGRITY_PE_EXTRACTOR_EXTRACT_APPENDED_FILES_H_
#define KEST_INTEGRITY_PE_EXTRACTOR_EXTRACT_APPENDED_FILES_H_

#include "base/export.h"

using ExtractorLogCallback = void (*)(const char* message);

// Extracts the files appended to `executable_path` (narrow path) into
// `output_directory` (null counts as empty, which is refused), reporting
// every step to `log` with a NUL-terminated text that is valid only during
// the call. Without a callback nothing is done; a null path is an empty one.
KEST_EXPORT void ffi_ExtractAppendedFiles(const char* executable_path,
                                          const char* output_directory,
                                          ExtractorLogCallback log);

#endif  // KEST_INTEGRITY_PE_EXTRACTOR_EXTRACT_APPENDED_FILES_H_
