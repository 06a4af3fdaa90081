// Where a user's local application data lives, for known folders and for
// the data-protection key.
#ifndef KEST_PLATFORM_WIN32_LOCAL_APP_DATA_H_
#define KEST_PLATFORM_WIN32_LOCAL_APP_DATA_H_

#include <sys/types.h>

#include <string>

namespace kest::win32 {

// For the calling process's own user: $XDG_DATA_HOME, else ~/.local/share of
// $HOME or of the user's account. For another user: ~/.local/share of their
// account in the password database. Relative values are ignored; empty when
// nothing absolute is found.
std::string LocalAppDataFolderOf(uid_t uid);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_LOCAL_APP_DATA_H_
