// BaseSessionIdGenerator over the process-wide random source.
#include "metrics/session/session_id_generator.h"

#include "absl/base/thread_annotations.h"
#include "absl/random/random.h"
#include "absl/synchronization/mutex.h"
#include "metrics/session/random_string.h"

namespace kest::games::metricsrecorder {
namespace {

constexpr int kSessionIdLength = 36;
constexpr char kSessionIdAlphabet[] = "abcdefghijklmnopqrstuvwxyz";

// Shared by every recorder of the process; the generator has no lock of its
// own, so concurrent draws go through this one.
struct SharedRandomSource {
  absl::Mutex mu;
  absl::BitGen random ABSL_GUARDED_BY(mu);
};

SharedRandomSource& GetSharedRandomSource() {
  static SharedRandomSource* const source = new SharedRandomSource;
  return *source;
}

}  // namespace

std::string BaseSessionIdGenerator::GenerateSessionId() {
  SharedRandomSource& source = GetSharedRandomSource();
  absl::MutexLock lock(&source.mu);
  return GenerateRandomString(kSessionIdLength, kSessionIdAlphabet,
                              source.random);
}

}  // namespace kest::games::metricsrecorder
