// murvo per-thread data: 64 slots per thread, each with a process-wide
// destructor that runs on the thread's value when the thread exits.
#ifndef KEST_BASE_TRACING_PER_THREAD_H_
#define KEST_BASE_TRACING_PER_THREAD_H_

namespace murvo {

inline constexpr int kPerThreadSlots = 64;

using PerThreadDestructor = void (*)(void* value);

// Reserves a slot whose non-null values are passed to `destructor` (which may
// be null) at thread exit; -1 when all slots are taken.
int AllocatePerThreadSlot(PerThreadDestructor destructor);

// The calling thread's value in `slot`, null when unset. Keeps the thread's
// Win32 last error.
void* GetPerThreadData(int slot);

// Sets the calling thread's value in `slot`.
void SetPerThreadData(int slot, void* value);

// Runs the destructors of the calling thread's slots, in up to 4 rounds (a
// destructor may set other slots), and releases the thread's slot array.
// Called on thread exit; exposed for the process-detach path and tests.
void RunPerThreadDestructors();

}  // namespace murvo

#endif  // KEST_BASE_TRACING_PER_THREAD_H_
