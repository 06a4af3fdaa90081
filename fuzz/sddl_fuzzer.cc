// The SDDL converter on arbitrary text (each input byte one UTF-16 unit),
// and the access check over every descriptor it accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/peer_access.h"
#include "platform/win32/sddl.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winnt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(data, data + size);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG descriptor_size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          text.c_str(), SDDL_REVISION_1, &descriptor, &descriptor_size)) {
    return 0;
  }
  for (const kest::win32::PeerCredentials& peer :
       {kest::win32::PeerCredentials{-1, 0, 0},
        kest::win32::PeerCredentials{-1, 1000, 1000},
        kest::win32::PeerCredentials{-1, 65534, 65534}}) {
    kest::win32::PeerIsGranted(descriptor, 1000, peer,
                               GENERIC_READ | GENERIC_WRITE);
  }
  LocalFree(descriptor);
  return 0;
}
