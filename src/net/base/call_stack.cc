// Stack capture with backtrace and symbol names with dladdr, demangled.
#include "net/base/call_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include "absl/synchronization/mutex.h"
#include "net/base/log_entry_writer.h"

namespace orvo::base {
namespace {

// The undecorated name of `symbol` (as given when it does not demangle).
std::string Demangle(const char* symbol) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return symbol;
  std::string name = demangled;
  std::free(demangled);
  return name;
}

}  // namespace

CallStack::CallStack() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  addresses_.reserve(count);
  for (int i = 0; i < count; ++i) {
    addresses_.push_back(reinterpret_cast<uintptr_t>(frames[i]));
  }
}

std::string CallStack::GetSymbolString() const {
  std::string text;
  for (size_t i = 1; i < addresses_.size(); ++i) {
    char prefix[48];
    std::snprintf(prefix, sizeof(prefix), "#%02zu pc %016jx  ", i - 1,
                  static_cast<uintmax_t>(addresses_[i]));
    text += prefix;
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(addresses_[i]), &info) != 0 &&
        info.dli_sname != nullptr) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(info.dli_saddr);
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
      // on a chain of string concatenations here.
      text += '(';
      text.append(Demangle(info.dli_sname), 0, 2000);
      text += '+';
      text += std::to_string(addresses_[i] - start);
      text += ')';
    }
    text += "\n";
  }
  return text;
}

void DumpCallStack(port::Severity severity) {
  // Captured here, so the first frame (the capture) is this function.
  const CallStack stack;
  const std::string text = "Dumping stack:\n" + stack.GetSymbolString() + "\n";
  absl::MutexLock lock(&port::LogMutex());
  port::GetLogEntryWriter()->Write(severity, text);
}

}  // namespace orvo::base
