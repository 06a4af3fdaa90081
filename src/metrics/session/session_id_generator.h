// SessionIdGenerator: where a recorder's session ids come from, and
// BaseSessionIdGenerator, the one that draws them at random.
#ifndef KEST_METRICS_SESSION_SESSION_ID_GENERATOR_H_
#define KEST_METRICS_SESSION_SESSION_ID_GENERATOR_H_

#include <string>

namespace kest::games::metricsrecorder {

class SessionIdGenerator {
 public:
  virtual ~SessionIdGenerator() = default;

  // A new session id.
  virtual std::string GenerateSessionId() = 0;
};

// Stateless: every id is 36 letters a to z from one process-wide generator
// (seeded from the operating system on first use, never reseeded; not
// cryptographic), which a lock serialises across recorders and threads.
class BaseSessionIdGenerator final : public SessionIdGenerator {
 public:
  std::string GenerateSessionId() override;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_SESSION_SESSION_ID_GENERATOR_H_
