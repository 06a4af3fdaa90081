// Flags of the stack traces written when the process fails.
#include "absl/flags/flag.h"
#include "base/log/stack_trace_text.h"

// Defines four flags for failure traces. Two of them push their value into the stack trace
// settings through callbacks, which run at registration and again on each change; the other two
// only hold their value here.
ABSL_FLAG(bool, dump_all_maps_on_failure, false,
          "If true, a failure also writes the process's whole memory map.");
ABSL_FLAG(bool, symbolize_stacktrace, true,
          "If true, failure stack traces name the function of every frame.")
    .OnUpdate([] {
      murvo::SetSymbolizeStackTrace(absl::GetFlag(FLAGS_symbolize_stacktrace));
    });
ABSL_FLAG(bool, skip_address_map, false,
          "If true, failure stack traces omit the address map.");
ABSL_FLAG(int, dump_stack_frames_limit, 128,
          "Largest number of frames in a failure stack trace.")
    .OnUpdate([] {
      // The callback gets no argument, so it reads the new value back from the flag.
      murvo::SetStackTraceFrameLimit(absl::GetFlag(FLAGS_dump_stack_frames_limit));
    });
