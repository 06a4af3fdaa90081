// A fixed-length text standing for a kernel-object name that is too long
// for the namespace it is kept in (a shared memory name, a socket address).
#ifndef KEST_PLATFORM_WIN32_NAME_DIGEST_H_
#define KEST_PLATFORM_WIN32_NAME_DIGEST_H_

#include <string>
#include <string_view>

namespace kest::win32 {

// 32 lower-case hex digits: two 64-bit FNV-1a hashes of `name` with
// different offsets. Not a cryptographic digest: the names are chosen by
// processes that could open the objects by their real names anyway.
std::string NameDigest(std::string_view name);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_NAME_DIGEST_H_
