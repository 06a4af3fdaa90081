// Test support: an independent, strict reader of the minidumps the handler
// writes. It checks every offset and size against the file and refuses what
// standard readers refuse: duplicate streams, empty or overlapping memory
// ranges (thread stacks included).
#ifndef KEST_PLATFORM_CRASHDUMP_TESTING_MINIDUMP_READER_H_
#define KEST_PLATFORM_CRASHDUMP_TESTING_MINIDUMP_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crashpad::testing {

// A thread context: the raw 1232 bytes and the registers tests look at.
struct MinidumpContext {
  std::string raw;
  uint32_t context_flags = 0;
  uint64_t rax = 0;
  uint64_t rsp = 0;
  uint64_t rbp = 0;
  uint64_t rip = 0;
};

struct MinidumpSystemInfo {
  uint16_t processor_architecture = 0;
  uint8_t number_of_processors = 0;
  uint8_t product_type = 0;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t build_number = 0;
  uint32_t platform_id = 0;
  std::string csd_version;  // UTF-8
};

struct MinidumpException {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;
  MinidumpContext context;
};

struct MinidumpThread {
  uint32_t thread_id = 0;
  uint64_t stack_base = 0;
  std::string stack;  // empty when the thread has no stack bytes
  MinidumpContext context;
};

struct MinidumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;  // UTF-8
};

struct MinidumpMemoryRange {
  uint64_t base = 0;
  std::string bytes;
  friend bool operator==(const MinidumpMemoryRange&,
                         const MinidumpMemoryRange&) = default;
};

using MinidumpPairs = std::vector<std::pair<std::string, std::string>>;

struct MinidumpFile {
  uint32_t version = 0;  // low 16 bits: the format's 0xa793
  uint32_t timestamp = 0;
  uint64_t flags = 0;
  uint32_t process_id = 0;  // from the misc info stream
  std::vector<uint32_t> stream_types;  // in directory order
  std::optional<MinidumpSystemInfo> system_info;
  std::optional<MinidumpException> exception;
  std::vector<MinidumpThread> threads;
  std::vector<MinidumpModule> modules;
  std::vector<MinidumpMemoryRange> memory;  // the memory list, in order
  bool has_annotations = false;
  MinidumpPairs simple_annotations;
  MinidumpPairs annotations;
};

// Parses a whole minidump. False with a description in `*error` at the
// first fault.
bool ReadMinidump(std::string_view bytes, MinidumpFile* file,
                  std::string* error);

}  // namespace crashpad::testing

#endif  // KEST_PLATFORM_CRASHDUMP_TESTING_MINIDUMP_READER_H_
