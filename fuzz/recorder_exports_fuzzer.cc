// The recorder's exports given host bytes: the first byte picks the export
// (client information at creation, record details, session invariants), the
// rest is the message. One recorder serves every input; its transport is
// removed so that nothing leaves, and its queue is drained now and then.
#include <cstddef>
#include <cstdint>

#include "metrics/exports/recorder_exports.h"

namespace {

RecorderHandle* FuzzRecorder() {
  static RecorderHandle* recorder = [] {
    RecorderHandle* r = ffi_InitializeRecorder(2386, nullptr, 0, nullptr);
    if (r != nullptr) r->SetTransport(nullptr);
    return r;
  }();
  return recorder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  RecorderHandle* recorder = FuzzRecorder();
  if (recorder == nullptr) return 0;
  const uint8_t* message = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  switch (data[0] % 3) {
    case 0:
      // A log source that no recorder accepts: the bytes are parsed, and no
      // recorder is made.
      if (ffi_InitializeRecorder(69, message, length, nullptr) != nullptr) {
        __builtin_trap();
      }
      break;
    case 1:
      ffi_AddInstantEvent(recorder, static_cast<int64_t>(size), message, length);
      break;
    default:
      ffi_MergeSessionInvariants(recorder, message, length);
      break;
  }
  static int inputs = 0;
  if (++inputs % 1024 == 0) recorder->BuildBatch();
  return 0;
}
