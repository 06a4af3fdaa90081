// KEST_EXPORT marks a function of the library's C interface: C linkage and
// default visibility. Everything else in the library is hidden.
#ifndef KEST_BASE_EXPORT_H_
#define KEST_BASE_EXPORT_H_

#define KEST_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // KEST_BASE_EXPORT_H_
