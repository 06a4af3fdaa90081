// How much the process's peak resident memory grew over a stretch of a test,
// for tests that check a component holds a bounded amount of what it streams.
#ifndef KEST_TESTS_SUPPORT_PEAK_MEMORY_H_
#define KEST_TESTS_SUPPORT_PEAK_MEMORY_H_

#include <cstdint>

namespace kest::testing {

// Starts measuring at construction: the kernel's peak (VmHWM) is reset to
// the current resident size where it allows that, else the growth is
// counted from the peak so far.
class PeakMemoryGrowth {
 public:
  PeakMemoryGrowth();
  // The peak resident bytes since construction less the resident bytes at
  // construction; -1 when /proc/self/status cannot be read.
  int64_t Bytes() const;

 private:
  int64_t start_ = -1;
};

// False in sanitizer builds: their runtimes keep freed blocks resident in a
// quarantine of up to hundreds of MiB, so the peak then measures how much
// was allocated over time, not how much was held at once.
constexpr bool kPeakMemoryIsMeaningful =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_PEAK_MEMORY_H_
