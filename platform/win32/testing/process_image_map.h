// Test-only: makes the image-name calls (QueryFullProcessImageNameW,
// K32GetProcessImageFileNameA) report a chosen file as a process's image,
// so that tests and the host can stand a PE fixture in for a running
// process, whose own image here is an ELF file.
#ifndef KEST_PLATFORM_WIN32_TESTING_PROCESS_IMAGE_MAP_H_
#define KEST_PLATFORM_WIN32_TESTING_PROCESS_IMAGE_MAP_H_

#include "platform/win32/types.h"

// From now on process `process_id` has the image `posix_path` (an absolute
// POSIX path, UTF-8); a null path ends the mapping. C linkage, so that the
// host can find it in the loaded library.
extern "C" void KestMapProcessImageForTesting(DWORD process_id,
                                              const char* posix_path);

#endif  // KEST_PLATFORM_WIN32_TESTING_PROCESS_IMAGE_MAP_H_
