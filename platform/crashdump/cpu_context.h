// The platform's x86-64 thread context and exception fields from what a
// signal handler or getcontext gives. Both functions are async-signal-safe.
#ifndef KEST_PLATFORM_CRASHDUMP_CPU_CONTEXT_H_
#define KEST_PLATFORM_CRASHDUMP_CPU_CONTEXT_H_

#include <signal.h>
#include <ucontext.h>

#include "platform/crashdump/handler_protocol.h"
#include "platform/win32/exception_context.h"

namespace crashpad {

// Registers, flags, segment selectors and the FXSAVE image (x87, MXCSR,
// XMM0-15). A context without a floating-point area leaves that part zero.
void ContextFromUcontext(const ucontext_t& ucontext, CONTEXT* context);

// The exception code, address and parameters for a caught signal: an access
// violation (parameters: read 0, write 1 or execute 8, then the address),
// in-page error, illegal instruction, divide by zero or floating-point
// fault, breakpoint (its address is the int3 itself), or a fatal exit for
// SIGABRT and anything else.
void ExceptionFromSignal(int signal_number, const siginfo_t& info,
                         const ucontext_t& ucontext,
                         protocol::ExceptionFields* exception);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CPU_CONTEXT_H_
