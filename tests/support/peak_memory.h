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

// Room for a sanitizer runtime, whose shadow memory and quarantine of freed
// blocks grow with every byte allocated: the factor to multiply bounds by.
constexpr int64_t kSanitizerMemoryFactor =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    4;
#else
    1;
#endif
#else
    1;
#endif

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_PEAK_MEMORY_H_
