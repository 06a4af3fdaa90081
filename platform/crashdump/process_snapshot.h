// What the handler knows of a process it dumps, in the form the minidump
// writer takes: filled by the handler from the client's crash message and
// from the process's mappings.
#ifndef KEST_PLATFORM_CRASHDUMP_PROCESS_SNAPSHOT_H_
#define KEST_PLATFORM_CRASHDUMP_PROCESS_SNAPSHOT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/exception_context.h"

namespace crashpad {

struct ThreadSnapshot {
  uint32_t thread_id = 0;
  CONTEXT context = {};
  // The stack's bytes from the stack pointer upwards, as far as was read.
  uint64_t stack_base = 0;
  std::vector<uint8_t> stack;
};

struct ModuleSnapshot {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string path;  // UTF-8
};

struct MemorySnapshot {
  uint64_t base = 0;
  std::vector<uint8_t> bytes;
};

struct ExceptionSnapshot {
  uint32_t thread_id = 0;
  uint32_t code = 0;   // platform exception code (EXCEPTION_* values)
  uint32_t flags = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;  // at most 15
  CONTEXT context = {};
};

struct ProcessSnapshot {
  uint32_t process_id = 0;
  int64_t process_start_time = 0;  // seconds since the epoch, 0 if unknown
  int64_t dump_time = 0;           // seconds since the epoch
  // Absent for a dump requested without a crash.
  bool has_exception = false;
  ExceptionSnapshot exception;
  // The crashing (or requesting) thread first.
  std::vector<ThreadSnapshot> threads;
  std::vector<ModuleSnapshot> modules;
  // The extra memory ranges as the client registered them; they may
  // overlap each other or a stack: the writer merges them.
  std::vector<MemorySnapshot> extra_memory;
  // The simple dictionary's pairs, then the annotation list's, in order.
  std::vector<std::pair<std::string, std::string>> simple_annotations;
  std::vector<std::pair<std::string, std::string>> annotations;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_PROCESS_SNAPSHOT_H_
