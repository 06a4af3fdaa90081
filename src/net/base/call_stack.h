// CallStack: the return addresses of the calling thread, with symbol names
// on demand, and DumpCallStack, which logs them.
#ifndef KEST_NET_BASE_CALL_STACK_H_
#define KEST_NET_BASE_CALL_STACK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/base/log_severity.h"

namespace orvo::base {

class CallStack {
 public:
  static constexpr int kMaxFrames = 62;

  // Captures up to kMaxFrames return addresses; the first is the capture.
  CallStack();

  const std::vector<uintptr_t>& addresses() const { return addresses_; }

  // One line per frame but the first, numbered from 0:
  // "#NN pc <16 hex digits>  (name+displacement)\n", the name part only when
  // a symbol was found.
  std::string GetSymbolString() const;

 private:
  std::vector<uintptr_t> addresses_;
};

// Writes "Dumping stack:\n", the calling thread's frames and "\n" through
// the log-entry writer at `severity`, under the log mutex.
void DumpCallStack(port::Severity severity);

}  // namespace orvo::base

#endif  // KEST_NET_BASE_CALL_STACK_H_
