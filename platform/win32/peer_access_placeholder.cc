// TEMPORARY: stands in for the DACL check until the security-descriptor
// parser lands beside it, and goes then. It applies the default descriptor
// (owner, SYSTEM and administrators full access, everyone read) and grants
// every access under any explicit descriptor.
#include "platform/win32/peer_access.h"

#include "platform/win32/winnt.h"

namespace kest::win32 {
namespace {

constexpr DWORD kReadRights =
    GENERIC_READ | FILE_GENERIC_READ | SYNCHRONIZE | READ_CONTROL;

}  // namespace

bool PeerIsGranted(const void* descriptor, uid_t owner_uid,
                   const PeerCredentials& peer, DWORD desired_access) {
  if (descriptor != nullptr) return true;
  if (peer.uid == owner_uid || peer.uid == 0) return true;
  return (desired_access & ~kReadRights) == 0;
}

}  // namespace kest::win32
