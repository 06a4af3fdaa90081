// Access check of a local peer against a security descriptor: the named-pipe
// stand-in asks it whether a connecting client may open an instance.
#ifndef KEST_PLATFORM_WIN32_PEER_ACCESS_H_
#define KEST_PLATFORM_WIN32_PEER_ACCESS_H_

#include <sys/types.h>

#include "platform/win32/types.h"

namespace kest::win32 {

// The credentials of a connected local process, as SO_PEERCRED gives them.
struct PeerCredentials {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

// Whether `peer` is granted every right in `desired_access` (generic rights
// mapped with the file generic mapping) by the DACL of `descriptor`, a
// self-relative security descriptor as
// ConvertStringSecurityDescriptorToSecurityDescriptorW returns it. A null
// descriptor stands for the default one: the owner (`owner_uid`, the creator
// of the object), SYSTEM and administrators have full access, everyone read.
bool PeerIsGranted(const void* descriptor, uid_t owner_uid,
                   const PeerCredentials& peer, DWORD desired_access);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PEER_ACCESS_H_
