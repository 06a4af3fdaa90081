// The uploader's reading of a stored dump's annotations stream: whole dumps
// and bare streams from arbitrary bytes; what decodes must encode back to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/crashdump/minidump_annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  crashpad::MinidumpAnnotations annotations;
  crashpad::ReadMinidumpAnnotations(bytes, &annotations);
  if (crashpad::DecodeAnnotationsStream(bytes, &annotations)) {
    std::string encoded;
    crashpad::EncodeAnnotationsStream(annotations.simple, annotations.list,
                                      &encoded);
    if (encoded != bytes) std::abort();
  }
  return 0;
}
