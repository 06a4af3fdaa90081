// The thread context and exception fields from a real fault's ucontext_t,
// from getcontext, and for each caught signal.
#include "platform/crashdump/cpu_context.h"

#include <setjmp.h>
#include <sys/mman.h>
#include <xmmintrin.h>

#include <cstring>

#include "gtest/gtest.h"

namespace crashpad {
namespace {

// Checks the conversions against a real page fault, a getcontext snapshot and hand-filled signal
// data. The fault test passes its results through these globals, as a signal handler has no return
// value: OnFault converts and stores, then jumps back to the sigsetjmp point. The other tests call
// the conversions directly on local structures.
sigjmp_buf g_return;
CONTEXT g_context;
protocol::ExceptionFields g_exception;
greg_t g_rip;

void OnFault(int signal_number, siginfo_t* info, void* raw) {
  const auto* ucontext = static_cast<const ucontext_t*>(raw);
  g_rip = ucontext->uc_mcontext.gregs[REG_RIP];
  ContextFromUcontext(*ucontext, &g_context);
  ExceptionFromSignal(signal_number, *info, *ucontext, &g_exception);
  // Returning normally would run the faulting store again and fault without end, so the handler
  // leaves by a jump.
  siglongjmp(g_return, 1);
}

TEST(CpuContextTest, WriteFaultGivesAnAccessViolationWithItsContext) {
  // With PROT_NONE the store below must fault, and the start of the page is the address it should
  // report.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  struct sigaction action = {}, previous = {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);
  // The direct call gives 0 and does the store; the jump back gives 1 and skips it. The second
  // argument saves the signal mask, without which SIGSEGV would stay blocked after the jump out of
  // the handler.
  if (sigsetjmp(g_return, 1) == 0) {
    *static_cast<volatile int*>(page) = 1;
  }
  // Restored before the checks, so that a later fault does not jump to a stale g_return.
  sigaction(SIGSEGV, &previous, nullptr);
  munmap(page, 4096);

  EXPECT_EQ(g_exception.code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(g_exception.parameter_count, 2u);
  EXPECT_EQ(g_exception.parameters[0], 1u);  // a write
  EXPECT_EQ(g_exception.parameters[1], reinterpret_cast<uintptr_t>(page));
  EXPECT_EQ(g_exception.address, static_cast<uint64_t>(g_rip));
  EXPECT_EQ(g_context.Rip, static_cast<uint64_t>(g_rip));
  EXPECT_NE(g_context.Rsp, 0u);
  EXPECT_NE(g_context.SegCs, 0);
  EXPECT_EQ(g_context.ContextFlags & CONTEXT_FULL, static_cast<DWORD>(CONTEXT_FULL));
}

TEST(CpuContextTest, GetcontextKeepsRegistersAndTheFloatingPointImage) {
  ucontext_t ucontext;
  ASSERT_EQ(getcontext(&ucontext), 0);
  CONTEXT context;
  ContextFromUcontext(ucontext, &context);
  EXPECT_EQ(context.Rsp, static_cast<uint64_t>(ucontext.uc_mcontext.gregs[REG_RSP]));
  EXPECT_EQ(context.Rbx, static_cast<uint64_t>(ucontext.uc_mcontext.gregs[REG_RBX]));
  EXPECT_EQ(context.R15, static_cast<uint64_t>(ucontext.uc_mcontext.gregs[REG_R15]));
  EXPECT_EQ(context.MxCsr, _mm_getcsr());
  EXPECT_EQ(context.FltSave.ControlWord, ucontext.uc_mcontext.fpregs->cwd);

  // Converts into the same CONTEXT again, so a zero MxCsr also shows that old contents are
  // cleared.
  ucontext.uc_mcontext.fpregs = nullptr;
  ContextFromUcontext(ucontext, &context);
  // CONTEXT_FLOATING_POINT includes the CONTEXT_AMD64 bit, which the other flags set too; masking
  // it out leaves the floating-point bit alone.
  EXPECT_EQ(context.ContextFlags & CONTEXT_FLOATING_POINT & ~CONTEXT_AMD64, 0u);
  EXPECT_EQ(context.MxCsr, 0u);
}

// SIGSEGV is left to the real fault above. The two SIGTRAP rows differ only in si_code: from RIP
// 0x4000 the kernel's trap reports 0x3fff, the other one 0x4000.
TEST(CpuContextTest, EachSignalHasItsCode) {
  struct Case {
    int signal_number;
    int code;
    DWORD expected;
    uint64_t address_back;  // how far before RIP the reported address is
  };
  const Case cases[] = {
      {SIGILL, ILL_ILLOPN, EXCEPTION_ILLEGAL_INSTRUCTION, 0},
      {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO, 0},
      {SIGFPE, FPE_FLTINV, EXCEPTION_FLT_INVALID_OPERATION, 0},
      {SIGBUS, BUS_ADRERR, EXCEPTION_IN_PAGE_ERROR, 0},
      {SIGTRAP, SI_KERNEL, EXCEPTION_BREAKPOINT, 1},  // after an int3
      {SIGTRAP, SI_TKILL, EXCEPTION_BREAKPOINT, 0},
      {SIGABRT, SI_TKILL, STATUS_FATAL_APP_EXIT, 0},
  };
  for (const Case& c : cases) {
    ucontext_t ucontext = {};
    ucontext.uc_mcontext.gregs[REG_RIP] = 0x4000;
    siginfo_t info = {};
    info.si_signo = c.signal_number;
    info.si_code = c.code;
    protocol::ExceptionFields exception;
    ExceptionFromSignal(c.signal_number, info, ucontext, &exception);
    EXPECT_EQ(exception.code, c.expected) << c.signal_number << " " << c.code;
    EXPECT_EQ(exception.address, 0x4000 - c.address_back) << c.signal_number;
  }
}

}  // namespace
}  // namespace crashpad
