// A reader written apart from the writer: it decodes every structure from
// its documented offsets and checks each location against the file.
#include "platform/crashdump/testing/minidump_reader.h"

#include <algorithm>
#include <set>

namespace crashpad::testing {
namespace {

// Decodes a minidump held in memory into a MinidumpFile and stops at the first fault. ReadMinidump
// checks the header, collects and bounds-checks the whole directory, then hands each stream to the
// decoder for its type, and last compares memory ranges across streams. All steps share one
// Reader, which holds the bytes and the caller's error string; a failing step sets the message and
// its false travels straight up. The integer reads do no bounds check, so a range must be checked
// before its fields are read.
constexpr uint32_t kAnnotationsType = 0x4b410001;
constexpr uint64_t kContextBytes = 1232;

// Borrows the bytes and the error string, so both must outlive it. It keeps no read position:
// offsets count from the start of the file.
class Reader {
 public:
  Reader(std::string_view bytes, std::string* error)
      : bytes_(bytes), error_(error) {}

  // Returns false so that a caller can record the message and give up in one return statement.
  bool Fail(const std::string& what) {
    *error_ = what;
    return false;
  }

  // Whether [offset, offset + size) lies in the file.
  bool Has(uint64_t offset, uint64_t size) const {
    // Subtracting avoids the wrap that offset + size could suffer, and the first test keeps the
    // difference from going below zero. In a 100-byte file, offset 96 with size 4 passes and with
    // size 5 fails.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }

  // Goes from the last byte down, so the bytes 4d 44 4d 50 give 0x504d444d on a host of either
  // byte order. The cast to uint8_t stops bytes from 0x80 up being sign-extended over the rest.
  uint64_t Le(uint64_t offset, int width) const {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = value << 8 | static_cast<uint8_t>(bytes_[offset + i]);
    }
    return value;
  }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Le(offset, 2)); }
  uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Le(offset, 4)); }
  uint64_t U64(uint64_t offset) const { return Le(offset, 8); }

  // Copies the bytes, so the result does not depend on the input buffer. `out` is untouched on
  // failure.
  bool Bytes(uint64_t offset, uint64_t size, std::string* out,
             const std::string& what) {
    if (!Has(offset, size)) return Fail(what + " out of bounds");
    out->assign(bytes_.substr(offset, size));
    return true;
  }

  // A MINIDUMP_STRING at `rva`, as UTF-8.
  bool String(uint64_t rva, std::string* out) {
    if (!Has(rva, 4)) return Fail("string length out of bounds");
    // The length counts bytes, not UTF-16 units, and leaves out the terminator: "ab" has length 4
    // and takes 4 + 4 + 2 = 10 bytes in the file.
    const uint32_t length = U32(rva);
    if (length % 2 != 0) return Fail("odd string length");
    // Widened to 64 bits because a length of 0xfffffffe plus 2 would wrap to 0 in 32 bits and
    // pass.
    if (!Has(rva + 4, uint64_t{length} + 2)) return Fail("string out of bounds");
    if (U16(rva + 4 + length) != 0) return Fail("string not terminated");
    std::u16string units;
    for (uint32_t i = 0; i < length; i += 2) units.push_back(U16(rva + 4 + i));
    out->clear();
    for (size_t i = 0; i < units.size(); ++i) {
      uint32_t code = units[i];
      if (code >= 0xd800 && code < 0xdc00 && i + 1 < units.size() &&
          units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
        // Joins a surrogate pair and steps over its second half: d83d de00 gives 0x10000 + 0xf400
        // + 0x200 = 0x1f600.
        code = 0x10000 + ((code - 0xd800) << 10) + (units[++i] - 0xdc00);
      } else if (code >= 0xd800 && code < 0xe000) {
        return Fail("unpaired surrogate in string");
      }
      AppendUtf8(code, out);
    }
    return true;
  }

  bool Context(uint64_t size, uint64_t rva, MinidumpContext* context) {
    if (size != kContextBytes) return Fail("context of the wrong size");
    // Checks all 1232 bytes against the file, which covers the fixed register offsets read next.
    if (!Bytes(rva, size, &context->raw, "context")) return false;
    context->context_flags = U32(rva + 0x30);
    context->rax = U64(rva + 0x78);
    context->rsp = U64(rva + 0x98);
    context->rbp = U64(rva + 0xa0);
    context->rip = U64(rva + 0xf8);
    return true;
  }

 private:
  // The leading byte tells the sequence length and each later byte carries six bits: 0x20ac
  // becomes e2 82 ac. String has already refused lone surrogates, so none are encoded here.
  static void AppendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xc0 | code >> 6));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | code >> 12));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | code >> 18));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  std::string_view bytes_;
  std::string* error_;
};

// One directory entry, with `rva` as a file offset. ReadMinidump has checked that the range lies
// in the file before a decoder sees it, so decoders check the size against their layout and any
// further locations they follow.
struct Stream {
  uint32_t type;
  uint32_t size;
  uint32_t rva;
};

bool ReadSystemInfo(Reader& r, const Stream& s, MinidumpFile* file) {
  if (s.size != 56) return r.Fail("system info of the wrong size");
  MinidumpSystemInfo info;
  info.processor_architecture = r.U16(s.rva);
  info.number_of_processors = static_cast<uint8_t>(r.Le(s.rva + 6, 1));
  info.product_type = static_cast<uint8_t>(r.Le(s.rva + 7, 1));
  info.major_version = r.U32(s.rva + 8);
  info.minor_version = r.U32(s.rva + 12);
  info.build_number = r.U32(s.rva + 16);
  info.platform_id = r.U32(s.rva + 20);
  if (!r.String(r.U32(s.rva + 24), &info.csd_version)) return false;
  // Stored only once everything has decoded, so a failure leaves the optional empty.
  file->system_info = info;
  return true;
}

bool ReadException(Reader& r, const Stream& s, MinidumpFile* file) {
  if (s.size != 168) return r.Fail("exception stream of the wrong size");
  MinidumpException exception;
  exception.thread_id = r.U32(s.rva);
  exception.code = r.U32(s.rva + 8);
  exception.flags = r.U32(s.rva + 12);
  exception.address = r.U64(s.rva + 24);
  const uint32_t count = r.U32(s.rva + 32);
  // Fifteen parameters of 8 bytes from offset 40 end at 160, exactly where the context's size and
  // offset begin.
  if (count > 15) return r.Fail("too many exception parameters");
  for (uint32_t i = 0; i < count; ++i) {
    exception.parameters.push_back(r.U64(s.rva + 40 + 8 * i));
  }
  if (!r.Context(r.U32(s.rva + 160), r.U32(s.rva + 164), &exception.context)) {
    return false;
  }
  file->exception = std::move(exception);
  return true;
}

// The count at the start of a list stream, checked against the stream size.
bool ListCount(Reader& r, const Stream& s, uint64_t entry_size,
               uint32_t* count) {
  // The count itself needs 4 bytes, so this comes before reading it.
  if (s.size < 4) return r.Fail("list stream too short");
  *count = r.U32(s.rva);
  // Computed in 64 bits, so a huge count cannot wrap into a match. Two threads need 4 + 48 * 2 =
  // 100 bytes; equality keeps the callers' loops inside the stream.
  if (4 + entry_size * *count != s.size) {
    return r.Fail("list stream size does not match its count");
  }
  return true;
}

bool ReadThreads(Reader& r, const Stream& s, MinidumpFile* file) {
  uint32_t count = 0;
  if (!ListCount(r, s, 48, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = s.rva + 4 + 48 * uint64_t{i};
    MinidumpThread thread;
    thread.thread_id = r.U32(at);
    thread.stack_base = r.U64(at + 24);
    const uint32_t stack_size = r.U32(at + 32);
    // With size 0 the stack's offset is not looked at and `stack` stays empty, which
    // CheckNoOverlap skips.
    if (stack_size != 0 &&
        !r.Bytes(r.U32(at + 36), stack_size, &thread.stack, "stack")) {
      return false;
    }
    if (!r.Context(r.U32(at + 40), r.U32(at + 44), &thread.context)) return false;
    file->threads.push_back(std::move(thread));
  }
  return true;
}

bool ReadModules(Reader& r, const Stream& s, MinidumpFile* file) {
  uint32_t count = 0;
  if (!ListCount(r, s, 108, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = s.rva + 4 + 108 * uint64_t{i};
    MinidumpModule module;
    module.base = r.U64(at);
    module.size = r.U32(at + 8);
    if (r.U32(at + 24) != 0xfeef04bd) return r.Fail("module version signature");
    if (!r.String(r.U32(at + 20), &module.name)) return false;
    file->modules.push_back(std::move(module));
  }
  return true;
}

bool ReadMemory(Reader& r, const Stream& s, MinidumpFile* file) {
  uint32_t count = 0;
  if (!ListCount(r, s, 16, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = s.rva + 4 + 16 * uint64_t{i};
    MinidumpMemoryRange range;
    range.base = r.U64(at);
    const uint32_t size = r.U32(at + 8);
    if (size == 0) return r.Fail("empty memory range");
    if (!r.Bytes(r.U32(at + 12), size, &range.bytes, "memory range")) return false;
    file->memory.push_back(std::move(range));
  }
  return true;
}

// `at` is a cursor that moves past each pair, so a second call goes on where the first stopped. It
// never passes `end`, which keeps end - *at from wrapping.
bool ReadPairs(Reader& r, uint64_t* at, uint64_t end, uint32_t count,
               MinidumpPairs* pairs) {
  for (uint32_t i = 0; i < count; ++i) {
    if (end - *at < 8) return r.Fail("annotation header out of bounds");
    const uint32_t name_size = r.U32(*at);
    const uint32_t value_size = r.U32(*at + 4);
    *at += 8;
    if (name_size > 256 || value_size > 16384 ||
        end - *at < uint64_t{name_size} + value_size) {
      return r.Fail("annotation out of bounds");
    }
    std::pair<std::string, std::string> pair;
    // The results can be ignored: both parts were just found to lie before `end`, and the stream
    // lies in the file.
    r.Bytes(*at, name_size, &pair.first, "annotation");
    r.Bytes(*at + name_size, value_size, &pair.second, "annotation");
    *at += uint64_t{name_size} + value_size;
    pairs->push_back(std::move(pair));
  }
  return true;
}

bool ReadAnnotations(Reader& r, const Stream& s, MinidumpFile* file) {
  if (s.size < 12 || r.U32(s.rva) != 1) return r.Fail("annotations header");
  const uint32_t simple = r.U32(s.rva + 4);
  const uint32_t list = r.U32(s.rva + 8);
  uint64_t at = s.rva + 12;
  const uint64_t end = uint64_t{s.rva} + s.size;
  if (!ReadPairs(r, &at, end, simple, &file->simple_annotations) ||
      !ReadPairs(r, &at, end, list, &file->annotations)) {
    return false;
  }
  // The two counts must use up the stream exactly.
  if (at != end) return r.Fail("bytes after the annotations");
  file->has_annotations = true;
  return true;
}

// No two ranges of the memory list and the stacks may share a byte.
bool CheckNoOverlap(Reader& r, const MinidumpFile& file) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const MinidumpMemoryRange& range : file.memory) {
    // ~base is the largest size whose end still fits in 64 bits. For base 0xfffffffffffff000 it is
    // 0xfff, so 0x1000 bytes are refused because the end would become 0.
    if (range.bytes.size() > ~range.base) return r.Fail("range wraps");
    ranges.push_back({range.base, range.base + range.bytes.size()});
  }
  for (const MinidumpThread& thread : file.threads) {
    if (thread.stack.empty()) continue;
    if (thread.stack.size() > ~thread.stack_base) return r.Fail("stack wraps");
    ranges.push_back({thread.stack_base, thread.stack_base + thread.stack.size()});
  }
  // Once sorted by base, comparing neighbours is enough. Ends are exclusive, so a range starting
  // at 0x1010 may follow one that ends there.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) {
      return r.Fail("overlapping memory ranges");
    }
  }
  return true;
}

bool ReadStream(Reader& r, const Stream& s, MinidumpFile* file) {
  switch (s.type) {
    case 3: return ReadThreads(r, s, file);
    case 4: return ReadModules(r, s, file);
    case 5: return ReadMemory(r, s, file);
    case 6: return ReadException(r, s, file);
    case 7: return ReadSystemInfo(r, s, file);
    case 15:
      if (s.size < 12) return r.Fail("misc info too short");
      file->process_id = r.U32(s.rva + 8);
      return true;
    case kAnnotationsType: return ReadAnnotations(r, s, file);
    // Other stream types are accepted undecoded; their numbers still appear in stream_types.
    default: return true;
  }
}

}  // namespace

// Old contents of `file` are dropped first. After a failure it may hold what was decoded before
// the fault; `error` is written only on failure.
bool ReadMinidump(std::string_view bytes, MinidumpFile* file,
                  std::string* error) {
  *file = MinidumpFile();
  Reader r(bytes, error);
  if (!r.Has(0, 32)) return r.Fail("no header");
  if (r.U32(0) != 0x504d444d) return r.Fail("bad signature");
  file->version = r.U32(4);
  if ((file->version & 0xffff) != 0xa793) return r.Fail("bad version");
  const uint32_t count = r.U32(8);
  const uint32_t directory = r.U32(12);
  file->timestamp = r.U32(20);
  file->flags = r.U64(24);
  if (!r.Has(directory, 12 * uint64_t{count})) return r.Fail("directory out of bounds");
  std::set<uint32_t> seen;
  std::vector<Stream> streams;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = directory + 12 * uint64_t{i};
    Stream s{r.U32(at), r.U32(at + 4), r.U32(at + 8)};
    // Skipped before the duplicate check, so several unused entries may occur, and they are not
    // listed in stream_types.
    if (s.type == 0) continue;  // an unused entry
    if (!seen.insert(s.type).second) return r.Fail("duplicate stream");
    if (!r.Has(s.rva, s.size)) return r.Fail("stream out of bounds");
    file->stream_types.push_back(s.type);
    streams.push_back(s);
  }
  for (const Stream& s : streams) {
    if (!ReadStream(r, s, file)) return false;
  }
  // Has to come last, since threads and memory arrive in separate streams, in either order.
  return CheckNoOverlap(r, *file);
}

}  // namespace crashpad::testing
