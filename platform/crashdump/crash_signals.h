// The process-wide crash signal handlers and the handler address they send
// to. A caught crash is reported, then the signal is raised again under the
// disposition that was in place before ours.
#ifndef KEST_PLATFORM_CRASHDUMP_CRASH_SIGNALS_H_
#define KEST_PLATFORM_CRASHDUMP_CRASH_SIGNALS_H_

#include <ucontext.h>

#include "platform/crashdump/dump_sender.h"
#include "platform/crashdump/handler_protocol.h"

namespace crashpad {

// Makes `address` the handler that crashes and dumps go to. The previous
// one stays readable: a crash in progress may still use it.
void SetCurrentHandler(const HandlerAddress& address);

// Whether a handler has been set in this process.
bool HasCurrentHandler();

// Catches SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an
// alternate stack of the calling thread (once per process).
void InstallCrashSignalHandlers();

// A dump without an exception of the calling thread in `context`, sent to
// the current handler; kFailed without one. One dump runs at a time.
protocol::DumpResult DumpCurrentThread(const ucontext_t& context);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CRASH_SIGNALS_H_
