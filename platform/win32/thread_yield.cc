// SwitchToThread: gives the rest of the calling thread's time slice away.
#include <sched.h>

#include "platform/win32/processthreadsapi.h"

// Always reports that the processor was yielded: the scheduler does not say
// whether another thread ran.
BOOL SwitchToThread() {
  ::sched_yield();
  return TRUE;
}
