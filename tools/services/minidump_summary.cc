// The minidump header and stream directory checks of the crash-report
// service stand-in.
#include "tools/services/minidump_summary.h"

#include <cstring>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace kest::services {
namespace {

// The published stream types, by number.
constexpr const char* kStreamNames[] = {
    "UnusedStream",           "ReservedStream0",
    "ReservedStream1",        "ThreadListStream",
    "ModuleListStream",       "MemoryListStream",
    "ExceptionStream",        "SystemInfoStream",
    "ThreadExListStream",     "Memory64ListStream",
    "CommentStreamA",         "CommentStreamW",
    "HandleDataStream",       "FunctionTableStream",
    "UnloadedModuleListStream", "MiscInfoStream",
    "MemoryInfoListStream",   "ThreadInfoListStream",
    "HandleOperationListStream", "TokenStream",
    "JavaScriptDataStream",   "SystemMemoryInfoStream",
    "ProcessVmCountersStream", "IptTraceStream",
    "ThreadNamesStream",
};

// Little-endian reads; the caller has checked the bounds.
uint32_t Read32(absl::string_view bytes, size_t offset) {
  // The bytes are read as unsigned, since a plain char of 0x80 or above may be negative and would
  // spread its sign into the higher bits. The lowest address holds the lowest byte: 4D 44 4D 50
  // reads as 0x504D444D.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
uint64_t Read64(absl::string_view bytes, size_t offset) {
  // The low half comes first in the file. The high half is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  return uint64_t{Read32(bytes, offset)} | uint64_t{Read32(bytes, offset + 4)} << 32;
}

// The crash handler's own stream of the process's annotations (a user
// stream type, above the published range).
constexpr uint32_t kAnnotationsStreamType = 0x4b410001;

// The shared prefix lets a reader of the printed line tell a bad dump from other upload errors.
absl::Status Refused(absl::string_view why) {
  return absl::InvalidArgumentError(absl::StrCat("minidump refused: ", why));
}

}  // namespace

absl::StatusOr<MinidumpSummary> ReadMinidumpSummary(absl::string_view dump) {
  // Once this holds, the fixed header reads below need no checks of their own; the last one, eight
  // bytes at offset 24, ends exactly at 32.
  if (dump.size() < kMinidumpHeaderSize) {
    return Refused(absl::StrCat(dump.size(), " bytes, shorter than its header"));
  }
  if (Read32(dump, 0) != kMinidumpSignature) return Refused("no MDMP signature");
  const uint32_t version = Read32(dump, 4);
  // Only the low half identifies the format. The high half may hold anything and is passed on in
  // the summary.
  if ((version & 0xFFFF) != kMinidumpVersion) {
    return Refused(absl::StrFormat("format version 0x%04x", version & 0xFFFF));
  }
  // Two streams at offset 32 need 32 + 2 * 12 = 56 bytes. A count of zero is accepted and gives an
  // empty stream list.
  const uint64_t stream_count = Read32(dump, 8);
  const uint64_t directory = Read32(dump, 12);
  // 64-bit arithmetic: neither product nor sum can wrap.
  if (directory + stream_count * kMinidumpDirectoryEntrySize > dump.size()) {
    return Refused(absl::StrCat("directory of ", stream_count, " streams at ",
                                directory, " beyond the end (", dump.size(),
                                " bytes)"));
  }
  MinidumpSummary summary;
  summary.implementation_version = static_cast<uint16_t>(version >> 16);
  summary.time_date_stamp = Read32(dump, 20);
  summary.flags = Read64(dump, 24);
  absl::flat_hash_set<uint32_t> seen;
  for (uint64_t i = 0; i < stream_count; ++i) {
    // The directory check above covers all three reads of this entry.
    const size_t entry = directory + i * kMinidumpDirectoryEntrySize;
    MinidumpStream stream{Read32(dump, entry), Read32(dump, entry + 4),
                          Read32(dump, entry + 8)};
    // Widening one operand makes the whole sum 64-bit; in 32 bits, 0xFFFFFFFF + 2 would wrap to 1
    // and pass. A stream that ends exactly at the end of the file is accepted.
    if (uint64_t{stream.rva} + stream.size > dump.size()) {
      return Refused(absl::StrCat(StreamTypeText(stream.type), " of ", stream.size,
                                  " bytes at ", stream.rva, " beyond the end"));
    }
    // Type 0 is tested first, so unused entries never enter the set. For other types, insert
    // reports false in second when the type is already there.
    if (stream.type != 0 && !seen.insert(stream.type).second) {
      return Refused(absl::StrCat(StreamTypeText(stream.type), " twice"));
    }
    summary.streams.push_back(stream);
  }
  return summary;
}

std::string StreamTypeText(uint32_t type) {
  // The type is the index into the table, so the order of the names matters. With 25 names, 24 is
  // the last named type, and 25 falls through to "stream 0x00000019".
  if (type < std::size(kStreamNames)) {
    return absl::StrCat(kStreamNames[type], " (", type, ")");
  }
  if (type == kAnnotationsStreamType) {
    return absl::StrFormat("AnnotationsStream (0x%08x)", type);
  }
  return absl::StrFormat("stream 0x%08x", type);
}

}  // namespace kest::services
