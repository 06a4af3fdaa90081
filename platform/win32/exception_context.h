// The x86-64 thread context and exception record in the platform's layouts
// (CONTEXT of 1232 bytes, EXCEPTION_RECORD of 152), as crash reports and
// error-reporting callbacks carry them.
#ifndef KEST_PLATFORM_WIN32_EXCEPTION_CONTEXT_H_
#define KEST_PLATFORM_WIN32_EXCEPTION_CONTEXT_H_

#include <cstddef>

#include "platform/win32/types.h"

// Plain structs and constants reproduce the x86-64 layouts byte for byte, and static assertions
// stop the build if a field moves. EXCEPTION_POINTERS ties one exception record to the thread
// context that goes with it. Field order, widths and the 16-byte alignment are all part of the
// format, so nothing may be reordered or resized.
struct alignas(16) M128A {
  ULONGLONG Low;
  LONGLONG High;
};

// The FXSAVE image: x87 state, MXCSR, and XMM0-XMM15.
struct alignas(16) XMM_SAVE_AREA32 {
  WORD ControlWord;
  WORD StatusWord;
  BYTE TagWord;
  BYTE Reserved1;
  WORD ErrorOpcode;
  DWORD ErrorOffset;
  WORD ErrorSelector;
  WORD Reserved2;
  DWORD DataOffset;
  WORD DataSelector;
  WORD Reserved3;
  DWORD MxCsr;
  DWORD MxCsr_Mask;
  // The fields above fill 32 bytes. With 8 x 16 here, 16 x 16 for the XMM registers and 96
  // reserved, the total is 512.
  M128A FloatRegisters[8];
  M128A XmmRegisters[16];
  BYTE Reserved4[96];
};

// Every group flag includes this architecture bit, so test a group by its low bits:
// CONTEXT_CONTROL & CONTEXT_INTEGER is not zero.
#define CONTEXT_AMD64 0x00100000u
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1u)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2u)
#define CONTEXT_SEGMENTS (CONTEXT_AMD64 | 0x4u)
#define CONTEXT_FLOATING_POINT (CONTEXT_AMD64 | 0x8u)
#define CONTEXT_DEBUG_REGISTERS (CONTEXT_AMD64 | 0x10u)
// Comes to 0x10000B; segments and debug registers are left out, and CONTEXT_ALL adds them for
// 0x10001F.
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT)
#define CONTEXT_ALL                                                  \
  (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS |            \
   CONTEXT_FLOATING_POINT | CONTEXT_DEBUG_REGISTERS)

struct alignas(16) CONTEXT {
  DWORD64 P1Home;
  DWORD64 P2Home;
  DWORD64 P3Home;
  DWORD64 P4Home;
  DWORD64 P5Home;
  DWORD64 P6Home;
  // Tells which groups of registers below hold valid values.
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs;
  WORD SegDs;
  WORD SegEs;
  WORD SegFs;
  WORD SegGs;
  WORD SegSs;
  DWORD EFlags;
  DWORD64 Dr0;
  DWORD64 Dr1;
  DWORD64 Dr2;
  DWORD64 Dr3;
  DWORD64 Dr6;
  DWORD64 Dr7;
  DWORD64 Rax;
  DWORD64 Rcx;
  DWORD64 Rdx;
  DWORD64 Rbx;
  DWORD64 Rsp;
  DWORD64 Rbp;
  DWORD64 Rsi;
  DWORD64 Rdi;
  DWORD64 R8;
  DWORD64 R9;
  DWORD64 R10;
  DWORD64 R11;
  DWORD64 R12;
  DWORD64 R13;
  DWORD64 R14;
  DWORD64 R15;
  DWORD64 Rip;
  XMM_SAVE_AREA32 FltSave;
  M128A VectorRegister[26];
  DWORD64 VectorControl;
  DWORD64 DebugControl;
  DWORD64 LastBranchToRip;
  DWORD64 LastBranchFromRip;
  DWORD64 LastExceptionToRip;
  DWORD64 LastExceptionFromRip;
};
using PCONTEXT = CONTEXT*;

static_assert(sizeof(XMM_SAVE_AREA32) == 512);
// Six home slots take 0x30 bytes, the flags, MxCsr, segments and EFlags 0x18, and six debug
// registers 0x30, which makes 0x78.
static_assert(offsetof(CONTEXT, Rax) == 0x78);
static_assert(offsetof(CONTEXT, Rip) == 0xf8);
static_assert(offsetof(CONTEXT, FltSave) == 0x100);
// 0x100 before FltSave, 0x200 for it, 0x1A0 for 26 vector registers and 0x30 for the last six
// fields make 0x4D0, or 1232.
static_assert(sizeof(CONTEXT) == 1232);

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1u

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  // Number of entries in use in ExceptionInformation, at most 15. Four bytes of padding follow it,
  // which the total of 152 includes.
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;
static_assert(sizeof(EXCEPTION_RECORD) == 152);

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

// Exception codes the crash handler reports for the signals it catches.
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define STATUS_FATAL_APP_EXIT 0x40000015u

#endif  // KEST_PLATFORM_WIN32_EXCEPTION_CONTEXT_H_
