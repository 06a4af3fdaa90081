// The host's pipe steps: a server that makes the host's message pipe with
// ff_CreateNamedPipe and answers one client, and a client that opens it;
// each prints its view of the other (process id and session id).
#ifndef KEST_TOOLS_HOST_PIPE_STEPS_H_
#define KEST_TOOLS_HOST_PIPE_STEPS_H_

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "tools/host/pipe_exports.h"

namespace kest::host {

struct PipeOptions {
  std::string name = "\\\\.\\pipe\\kest-host";
  std::string sddl;      // empty: the default descriptor
  std::string message;   // empty: a greeting naming the side
  int64_t timeout_ms = 30000;
};

// Waits for one client, reads its message, answers and waits until the
// client closes the pipe.
absl::Status RunPipeServer(const PipeExports& lib, const PipeOptions& options);

// Sends a message to the server and reads its answer.
absl::Status RunPipeClient(const PipeExports& lib, const PipeOptions& options);

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_PIPE_STEPS_H_
