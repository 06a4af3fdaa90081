// The annotations user stream: encoding for the writer, strict decoding for
// the uploader, which sends a stored report's annotations as form fields.
#include "platform/crashdump/minidump_annotations.h"

#include <algorithm>

#include "platform/crashdump/minidump_format.h"

namespace crashpad {
namespace {

// Turns two lists of name and value pairs into one byte stream and back. Encoding writes the
// version and both counts, then the pairs of each list, cutting whatever exceeds the limits.
// Decoding runs a Cursor over the same order and rejects what encoding could not have produced,
// such as an oversized name or trailing bytes. ReadMinidumpAnnotations first locates the stream
// through the dump's directory.
void Append32(uint32_t value, std::string* out) {
  uint8_t bytes[4];
  minidump::Store32(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void EncodeList(const AnnotationPairs& pairs, std::string* out) {
  // The same cap as for the counts in EncodeAnnotationsStream; the two must agree or a reader
  // loses its place. For 1,030 pairs the header says 1,024 and 1,024 follow. A pair "os", "linux"
  // takes 4 + 4 + 2 + 5 = 15 bytes.
  const size_t count = std::min(pairs.size(), kMaxAnnotationsPerList);
  for (size_t i = 0; i < count; ++i) {
    const size_t name_size =
        std::min(pairs[i].first.size(), kMaxAnnotationNameSize);
    const size_t value_size =
        std::min(pairs[i].second.size(), kMaxAnnotationValueSize);
    Append32(static_cast<uint32_t>(name_size), out);
    Append32(static_cast<uint32_t>(value_size), out);
    out->append(pairs[i].first, 0, name_size);
    out->append(pairs[i].second, 0, value_size);
  }
}

// Reads from a byte span, failing once past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool Read32(uint32_t* value) {
    // position_ never passes the size, so the subtraction can't wrap, whereas adding a large size
    // to position_ could. A failed read leaves the position unchanged.
    if (bytes_.size() - position_ < 4) return false;
    *value = minidump::Load32(
        reinterpret_cast<const uint8_t*>(bytes_.data() + position_));
    position_ += 4;
    return true;
  }
  bool ReadBytes(size_t size, std::string* value) {
    if (bytes_.size() - position_ < size) return false;
    value->assign(bytes_.data() + position_, size);
    position_ += size;
    return true;
  }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

bool DecodeList(Cursor* cursor, uint32_t count, AnnotationPairs* pairs) {
  // Checked before reserve, so a damaged count can't ask for a huge allocation.
  if (count > kMaxAnnotationsPerList) return false;
  pairs->clear();
  pairs->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_size = 0;
    uint32_t value_size = 0;
    if (!cursor->Read32(&name_size) || !cursor->Read32(&value_size) ||
        name_size > kMaxAnnotationNameSize ||
        value_size > kMaxAnnotationValueSize) {
      return false;
    }
    std::pair<std::string, std::string> pair;
    if (!cursor->ReadBytes(name_size, &pair.first) ||
        !cursor->ReadBytes(value_size, &pair.second)) {
      return false;
    }
    pairs->push_back(std::move(pair));
  }
  return true;
}

}  // namespace

void EncodeAnnotationsStream(const AnnotationPairs& simple,
                             const AnnotationPairs& list, std::string* out) {
  Append32(kAnnotationsStreamVersion, out);
  Append32(static_cast<uint32_t>(std::min(simple.size(), kMaxAnnotationsPerList)),
           out);
  Append32(static_cast<uint32_t>(std::min(list.size(), kMaxAnnotationsPerList)),
           out);
  EncodeList(simple, out);
  EncodeList(list, out);
}

bool DecodeAnnotationsStream(std::string_view bytes,
                             MinidumpAnnotations* annotations) {
  Cursor cursor(bytes);
  uint32_t version = 0;
  uint32_t simple_count = 0;
  uint32_t list_count = 0;
  // The && chain fixes the read order and stops at the first failure, which may leave
  // `annotations` partly filled.
  return cursor.Read32(&version) && version == kAnnotationsStreamVersion &&
         cursor.Read32(&simple_count) && cursor.Read32(&list_count) &&
         DecodeList(&cursor, simple_count, &annotations->simple) &&
         DecodeList(&cursor, list_count, &annotations->list) &&
         cursor.AtEnd();
}

bool ReadMinidumpAnnotations(std::string_view minidump,
                             MinidumpAnnotations* annotations) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(minidump.data());
  const uint64_t size = minidump.size();
  if (size < minidump::kHeaderSize ||
      minidump::Load32(bytes) != minidump::kSignature) {
    return false;
  }
  const uint64_t count = minidump::Load32(bytes + 8);
  const uint64_t directory = minidump::Load32(bytes + 12);
  // Dividing the room left avoids multiplying an unchecked count. With size 1,000 and directory
  // 32, 968 / 12 allows 80 entries.
  if (directory > size ||
      count > (size - directory) / minidump::kDirectoryEntrySize) {
    return false;
  }
  std::string_view stream;
  bool found = false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + directory + i * minidump::kDirectoryEntrySize;
    if (minidump::Load32(entry) != kAnnotationsStreamType) continue;
    const uint64_t data_size = minidump::Load32(entry + 4);
    const uint64_t rva = minidump::Load32(entry + 8);
    // Testing rva first keeps size - rva from wrapping. A second stream of this type fails the
    // whole read rather than letting one of them win.
    if (found || rva > size || data_size > size - rva) return false;
    stream = minidump.substr(rva, data_size);
    found = true;
  }
  return found && DecodeAnnotationsStream(stream, annotations);
}

}  // namespace crashpad
