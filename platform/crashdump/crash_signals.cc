// Crash signal handling. Everything the handler touches is made before any
// crash: the handler's address, the alternate stack, the saved dispositions.
#include "platform/crashdump/crash_signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/crashdump/cpu_context.h"

namespace crashpad {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kAlternateStackBytes = 64 * 1024;

absl::Mutex g_addresses_mutex;
// Every address ever made current; kept so that a crash reading an older
// one never reads freed memory.
std::vector<std::unique_ptr<HandlerAddress>>& Addresses()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_addresses_mutex) {
  static auto* addresses = new std::vector<std::unique_ptr<HandlerAddress>>();
  return *addresses;
}
std::atomic<const HandlerAddress*> g_current{nullptr};

// The thread that is sending a dump, or 0.
std::atomic<pid_t> g_dumping_thread{0};

struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Waits until no other thread is dumping; false when the calling thread
// itself is (a crash while sending its own dump).
bool BeginDump() {
  const pid_t self = CurrentThreadId();
  for (;;) {
    pid_t expected = 0;
    if (g_dumping_thread.compare_exchange_strong(expected, self)) return true;
    if (expected == self) return false;
    sched_yield();
  }
}

void EndDump() { g_dumping_thread.store(0); }

protocol::DumpResult SendFromHere(const protocol::DumpBeginPayload& begin) {
  const HandlerAddress* address = g_current.load(std::memory_order_acquire);
  if (address == nullptr) return protocol::DumpResult::kFailed;
  if (!BeginDump()) return protocol::DumpResult::kFailed;
  const protocol::DumpResult result = SendDumpRequest(*address, begin);
  EndDump();
  return result;
}

void HandleCrashSignal(int signal_number, siginfo_t* info, void* raw_context) {
  const auto* ucontext = static_cast<const ucontext_t*>(raw_context);
  protocol::DumpBeginPayload begin;
  std::memset(&begin, 0, sizeof(begin));
  begin.flags = protocol::kDumpHasException;
  begin.thread_id = static_cast<uint32_t>(CurrentThreadId());
  ContextFromUcontext(*ucontext, &begin.context);
  ExceptionFromSignal(signal_number, *info, *ucontext, &begin.exception);
  SendFromHere(begin);

  // Back to the earlier disposition. A fault returns to its instruction and
  // happens again under it; a sent signal, or a trap that would go past the
  // int3, is sent again (it stays blocked until this handler returns).
  sigaction(signal_number, &g_previous[signal_number], nullptr);
  if (info->si_code <= 0 || signal_number == SIGTRAP || signal_number == SIGABRT) {
    syscall(SYS_tgkill, getpid(), CurrentThreadId(), signal_number);
  }
}

void InstallAlternateStack() {
  stack_t current = {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
    return;  // the thread has one already
  }
  void* memory = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, kAlternateStackBytes);
}

}  // namespace

void SetCurrentHandler(const HandlerAddress& address) {
  absl::MutexLock lock(&g_addresses_mutex);
  Addresses().push_back(std::make_unique<HandlerAddress>(address));
  g_current.store(Addresses().back().get(), std::memory_order_release);
}

bool HasCurrentHandler() { return g_current.load() != nullptr; }

void InstallCrashSignalHandlers() {
  if (g_installed.exchange(true)) return;
  InstallAlternateStack();
  struct sigaction action = {};
  action.sa_sigaction = HandleCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kCrashSignals) {
    sigaction(signal_number, &action, &g_previous[signal_number]);
  }
}

protocol::DumpResult DumpCurrentThread(const ucontext_t& context) {
  protocol::DumpBeginPayload begin;
  std::memset(&begin, 0, sizeof(begin));
  begin.thread_id = static_cast<uint32_t>(CurrentThreadId());
  ContextFromUcontext(context, &begin.context);
  return SendFromHere(begin);
}

}  // namespace crashpad
