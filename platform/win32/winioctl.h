// Device and file-system control codes and their buffers.
#ifndef KEST_PLATFORM_WIN32_WINIOCTL_H_
#define KEST_PLATFORM_WIN32_WINIOCTL_H_

#include "platform/win32/types.h"

#define FILE_DEVICE_FILE_SYSTEM 0x00000009u
#define METHOD_BUFFERED 0u
#define METHOD_NEITHER 3u
#define FILE_ANY_ACCESS 0u
#define CTL_CODE(device_type, function, method, access) \
  (((device_type) << 16) | ((access) << 14) | ((function) << 2) | (method))

// The runs of clusters a file occupies, from a starting virtual cluster.
#define FSCTL_GET_RETRIEVAL_POINTERS \
  CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 28, METHOD_NEITHER, FILE_ANY_ACCESS)

struct STARTING_VCN_INPUT_BUFFER {
  LARGE_INTEGER StartingVcn;
};
using PSTARTING_VCN_INPUT_BUFFER = STARTING_VCN_INPUT_BUFFER*;

// ExtentCount runs; run i covers virtual clusters from the previous run's
// NextVcn (StartingVcn for the first) up to Extents[i].NextVcn, stored from
// logical cluster Extents[i].Lcn (-1 for a hole of a sparse file).
struct RETRIEVAL_POINTERS_BUFFER {
  DWORD ExtentCount;
  LARGE_INTEGER StartingVcn;
  struct {
    LARGE_INTEGER NextVcn;
    LARGE_INTEGER Lcn;
  } Extents[1];
};
using PRETRIEVAL_POINTERS_BUFFER = RETRIEVAL_POINTERS_BUFFER*;

static_assert(sizeof(RETRIEVAL_POINTERS_BUFFER) == 32);

#endif  // KEST_PLATFORM_WIN32_WINIOCTL_H_
