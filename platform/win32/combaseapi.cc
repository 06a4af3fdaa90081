// COM task memory over the C heap.
#include "platform/win32/combaseapi.h"

#include <cstdlib>

#include "platform/win32/failure_point.h"

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
  if (kest::win32::InjectedFailure("CoTaskMemAlloc")) return nullptr;
  return std::malloc(bytes != 0 ? bytes : 1);
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }
