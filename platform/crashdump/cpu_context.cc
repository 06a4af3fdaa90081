// ucontext_t to CONTEXT, and signals to exception codes.
#include "platform/crashdump/cpu_context.h"

#include <cstring>

namespace crashpad {
namespace {

// Turns what a signal handler receives into the CONTEXT and exception fields of a dump.
// ContextFromUcontext copies the saved registers and, when there is one, the floating-point image;
// ExceptionFromSignal picks a code by signal number and takes the details from the siginfo and the
// saved registers. Both clear their output first and neither allocates nor locks, which lets them
// run inside a handler. The block copy of the floating-point state rests on the size equality
// asserted here.
static_assert(sizeof(struct _libc_fpstate) == sizeof(XMM_SAVE_AREA32),
              "the kernel's floating-point frame is the FXSAVE image");

// Page-fault error code bits the kernel reports in REG_ERR.
constexpr greg_t kFaultWrite = 0x2;
constexpr greg_t kFaultInstructionFetch = 0x10;

}  // namespace

void ContextFromUcontext(const ucontext_t& ucontext, CONTEXT* context) {
  // What has no source here, such as the debug registers, stays zero, and ContextFlags names only
  // the parts that are filled.
  std::memset(context, 0, sizeof(*context));
  const greg_t* r = ucontext.uc_mcontext.gregs;
  context->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  context->Rax = r[REG_RAX];
  context->Rcx = r[REG_RCX];
  context->Rdx = r[REG_RDX];
  context->Rbx = r[REG_RBX];
  context->Rsp = r[REG_RSP];
  context->Rbp = r[REG_RBP];
  context->Rsi = r[REG_RSI];
  context->Rdi = r[REG_RDI];
  context->R8 = r[REG_R8];
  context->R9 = r[REG_R9];
  context->R10 = r[REG_R10];
  context->R11 = r[REG_R11];
  context->R12 = r[REG_R12];
  context->R13 = r[REG_R13];
  context->R14 = r[REG_R14];
  context->R15 = r[REG_R15];
  context->Rip = r[REG_RIP];
  context->EFlags = static_cast<DWORD>(r[REG_EFL]);
  // CS, GS and FS in the low three 16-bit fields, SS in the fourth.
  const auto selectors = static_cast<uint64_t>(r[REG_CSGSFS]);
  // For example, 0x002b000000000033 gives CS 0x33, GS 0, FS 0 and SS 0x2b.
  context->SegCs = static_cast<WORD>(selectors);
  context->SegGs = static_cast<WORD>(selectors >> 16);
  context->SegFs = static_cast<WORD>(selectors >> 32);
  context->SegSs = static_cast<WORD>(selectors >> 48);
  if (ucontext.uc_mcontext.fpregs != nullptr) {
    std::memcpy(&context->FltSave, ucontext.uc_mcontext.fpregs,
                sizeof(context->FltSave));
    // CONTEXT holds MXCSR twice, in its own field and inside the image, and the two have to agree.
    context->MxCsr = context->FltSave.MxCsr;
    context->ContextFlags |= CONTEXT_FLOATING_POINT;
  }
}

void ExceptionFromSignal(int signal_number, const siginfo_t& info,
                         const ucontext_t& ucontext,
                         protocol::ExceptionFields* exception) {
  std::memset(exception, 0, sizeof(*exception));
  const greg_t* r = ucontext.uc_mcontext.gregs;
  exception->address = static_cast<uint64_t>(r[REG_RIP]);
  exception->flags = EXCEPTION_NONCONTINUABLE;
  const auto fault_address = reinterpret_cast<uint64_t>(info.si_addr);
  switch (signal_number) {
    case SIGSEGV: {
      exception->code = EXCEPTION_ACCESS_VIOLATION;
      const greg_t error = r[REG_ERR];
      // The fetch bit is tested first. An error of 0x14 gives 8, 0x6 gives 1, and 0x4, with
      // neither bit set, gives 0.
      exception->parameters[0] = (error & kFaultInstructionFetch) != 0 ? 8
                                 : (error & kFaultWrite) != 0       ? 1
                                                                     : 0;
      exception->parameters[1] = fault_address;
      exception->parameter_count = 2;
      break;
    }
    case SIGBUS:
      exception->code = EXCEPTION_IN_PAGE_ERROR;
      // The count of 3 takes in parameters 0 and 2, which keep the zero from the memset.
      exception->parameters[1] = fault_address;
      exception->parameter_count = 3;
      break;
    case SIGILL:
      exception->code = EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    case SIGFPE:
      // Only integer division by zero has a code of its own; any other si_code becomes the invalid
      // operation.
      exception->code = info.si_code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                   : EXCEPTION_FLT_INVALID_OPERATION;
      break;
    case SIGTRAP:
      exception->code = EXCEPTION_BREAKPOINT;
      // A kernel-sent trap after int3 leaves RIP just past the instruction.
      if (info.si_code == SI_KERNEL) exception->address -= 1;
      break;
    default:
      exception->code = STATUS_FATAL_APP_EXIT;
      break;
  }
}

}  // namespace crashpad
