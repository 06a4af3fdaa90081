// The calling thread's stack as text, for failure reports: one line per frame,
// "    @ 0x<address>  <symbol>". The library also installs, at start-up, an
// unwinder for abseil's stack captures that works without frame pointers.
#ifndef KEST_BASE_LOG_STACK_TRACE_TEXT_H_
#define KEST_BASE_LOG_STACK_TRACE_TEXT_H_

#include <string>

namespace murvo {

// At most this many frames are shown (default 128; negative counts as 0).
void SetStackTraceFrameLimit(int limit);
int StackTraceFrameLimit();

// Whether frames are shown with their symbols (default true).
void SetSymbolizeStackTrace(bool symbolize);
bool SymbolizeStackTrace();

// "Stack trace:\n" followed by the frames of the caller's stack (the frames
// of this machinery skipped); the frames part may be empty.
std::string CurrentStackTraceText();

// The frames alone, appended to `out`.
void AppendCurrentStackTraceFrames(std::string* out);

// The frames alone, written line by line to standard error.
void WriteCurrentStackTraceToStderr();

// The frames of captured return addresses (as absl::GetStackTrace gives
// them), appended to `out`.
void AppendStackTraceFrames(void* const* frames, int depth, std::string* out);

}  // namespace murvo

#endif  // KEST_BASE_LOG_STACK_TRACE_TEXT_H_
