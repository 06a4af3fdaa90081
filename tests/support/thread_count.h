// The number of live threads of this process, for tests that check a
// component leaves none behind.
#ifndef KEST_TESTS_SUPPORT_THREAD_COUNT_H_
#define KEST_TESTS_SUPPORT_THREAD_COUNT_H_

namespace kest::testing {

// Threads listed in /proc/self/task that are not exiting: a thread that was
// just joined can stay listed for a moment, marked exiting. -1 when the list
// cannot be read. The first call starts and joins one thread (see the
// definition).
int ThreadCount();

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_THREAD_COUNT_H_
