// The annotations stream of our dumps: a user stream holding the simple
// annotations and the annotation list as length-prefixed UTF-8 pairs.
//
// Layout (little-endian, no padding):
//   u32 version (1), u32 simple count, u32 list count,
//   then per pair: u32 name size, u32 value size, name bytes, value bytes.
// Names hold at most 256 bytes, values 16,384, each list 1,024 pairs.
#ifndef KEST_PLATFORM_CRASHDUMP_MINIDUMP_ANNOTATIONS_H_
#define KEST_PLATFORM_CRASHDUMP_MINIDUMP_ANNOTATIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crashpad {

// Above the last stream type the format reserves (0xffff): "KA" + 1.
inline constexpr uint32_t kAnnotationsStreamType = 0x4b410001;
inline constexpr uint32_t kAnnotationsStreamVersion = 1;
inline constexpr size_t kMaxAnnotationNameSize = 256;
inline constexpr size_t kMaxAnnotationValueSize = 16384;
inline constexpr size_t kMaxAnnotationsPerList = 1024;

using AnnotationPairs = std::vector<std::pair<std::string, std::string>>;

struct MinidumpAnnotations {
  AnnotationPairs simple;
  AnnotationPairs list;
};

// Appends the stream to `out`. Names and values longer than the limits are
// cut to them and pairs past a list's limit are left out, so the stream is
// always one a reader accepts.
void EncodeAnnotationsStream(const AnnotationPairs& simple,
                             const AnnotationPairs& list, std::string* out);

// Parses a whole stream; false on any bound broken, a wrong version or
// bytes left over.
bool DecodeAnnotationsStream(std::string_view bytes,
                             MinidumpAnnotations* annotations);

// Finds the annotations stream in a whole minidump and decodes it; false
// when the dump's header or directory is damaged or the stream is missing,
// duplicated or damaged.
bool ReadMinidumpAnnotations(std::string_view minidump,
                             MinidumpAnnotations* annotations);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_MINIDUMP_ANNOTATIONS_H_
