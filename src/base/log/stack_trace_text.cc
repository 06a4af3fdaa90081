// Captures the calling thread's stack and formats it one frame per line.
#include "base/log/stack_trace_text.h"

#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/debugging/stacktrace.h"
#include "absl/debugging/symbolize.h"

namespace murvo {
namespace {

std::atomic<int> g_frame_limit{128};
std::atomic<bool> g_symbolize{true};

// Formats one frame. The symbol is looked up at the address before the return
// address, which lies inside the call.
void AppendFrame(void* pc, std::string* out) {
  char line[1024 + 64];
  int length;
  char symbol[1024];
  if (g_symbolize.load(std::memory_order_relaxed) &&
      absl::Symbolize(static_cast<char*>(pc) - 1, symbol, sizeof(symbol))) {
    length = std::snprintf(line, sizeof(line), "    @ %p  %s\n", pc, symbol);
  } else if (g_symbolize.load(std::memory_order_relaxed)) {
    length = std::snprintf(line, sizeof(line), "    @ %p  (unknown)\n", pc);
  } else {
    length = std::snprintf(line, sizeof(line), "    @ %p\n", pc);
  }
  if (length > 0) {
    out->append(line, std::min<std::size_t>(static_cast<std::size_t>(length),
                                            sizeof(line) - 1));
  }
}

// The frames above the public entry point that called this function.
ABSL_ATTRIBUTE_NOINLINE std::vector<void*> CaptureCallerFrames() {
  const int limit = StackTraceFrameLimit();
  std::vector<void*> frames(static_cast<std::size_t>(limit));
  if (limit == 0) return frames;
  // Skips this function and the public entry point.
  const int depth = absl::GetStackTrace(frames.data(), limit, /*skip_count=*/2);
  frames.resize(static_cast<std::size_t>(std::max(depth, 0)));
  return frames;
}

// abseil's x86 unwinder follows frame pointers, which code built without them
// (Debian's libraries, ours) does not keep, so its traces end at once. This
// unwinder walks the unwind tables instead; it is installed for every abseil
// stack capture in the process.
struct UnwindState {
  void** pcs;
  int skip;
  int max_depth;
  int depth;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* context, void* arg) {
  auto* state = static_cast<UnwindState*>(arg);
  const std::uintptr_t pc = _Unwind_GetIP(context);
  if (pc == 0 || state->depth >= state->max_depth) return _URC_END_OF_STACK;
  if (state->skip > 0) {
    --state->skip;
  } else {
    state->pcs[state->depth++] = reinterpret_cast<void*>(pc);
  }
  return _URC_NO_REASON;
}

ABSL_ATTRIBUTE_NOINLINE int UnwindWithTables(void** pcs, int* sizes,
                                             int max_depth, int skip_count,
                                             const void* /*uc*/,
                                             int* min_dropped_frames) {
  // The walk starts at this function, one frame more than abseil counts.
  UnwindState state{pcs, std::max(skip_count, 0) + 1, std::max(max_depth, 0),
                    0};
  _Unwind_Backtrace(&CollectFrame, &state);
  if (sizes != nullptr) std::fill(sizes, sizes + state.depth, 0);
  if (min_dropped_frames != nullptr) *min_dropped_frames = 0;
  return state.depth;
}

bool InstallUnwinder() {
  // The first walk loads what the unwinder needs; do it now rather than in a
  // signal handler or an abort hook.
  void* warm_up[1];
  UnwindWithTables(warm_up, nullptr, 1, 0, nullptr, nullptr);
  absl::SetStackUnwinder(&UnwindWithTables);
  return true;
}

[[maybe_unused]] const bool kUnwinderInstalled = InstallUnwinder();

}  // namespace

void SetStackTraceFrameLimit(int limit) {
  g_frame_limit.store(std::max(limit, 0), std::memory_order_relaxed);
}

int StackTraceFrameLimit() {
  return g_frame_limit.load(std::memory_order_relaxed);
}

void SetSymbolizeStackTrace(bool symbolize) {
  g_symbolize.store(symbolize, std::memory_order_relaxed);
}

bool SymbolizeStackTrace() { return g_symbolize.load(std::memory_order_relaxed); }

void AppendStackTraceFrames(void* const* frames, int depth, std::string* out) {
  for (int i = 0; i < depth; ++i) AppendFrame(frames[i], out);
}

ABSL_ATTRIBUTE_NOINLINE std::string CurrentStackTraceText() {
  const std::vector<void*> frames = CaptureCallerFrames();
  std::string text = "Stack trace:\n";
  AppendStackTraceFrames(frames.data(), static_cast<int>(frames.size()), &text);
  return text;
}

ABSL_ATTRIBUTE_NOINLINE void AppendCurrentStackTraceFrames(std::string* out) {
  const std::vector<void*> frames = CaptureCallerFrames();
  AppendStackTraceFrames(frames.data(), static_cast<int>(frames.size()), out);
}

ABSL_ATTRIBUTE_NOINLINE void WriteCurrentStackTraceToStderr() {
  const std::vector<void*> frames = CaptureCallerFrames();
  std::string line;
  for (void* pc : frames) {
    line.clear();
    AppendFrame(pc, &line);
    absl::raw_logging_internal::AsyncSignalSafeWriteToStderr(line.data(),
                                                             line.size());
  }
}

}  // namespace murvo
