// Prefix of the /proc paths that the memory-map reader opens, kept current by
// the flag procfs_prefix.
#ifndef KEST_BASE_INIT_PROC_MAPS_FLAGS_H_
#define KEST_BASE_INIT_PROC_MAPS_FLAGS_H_

#include <string>

namespace murvo {

// The prefix put before "/proc/..." paths; empty means none.
std::string ProcfsPrefix();

}  // namespace murvo

#endif  // KEST_BASE_INIT_PROC_MAPS_FLAGS_H_
