// TreeResetNamedSecurityInfoW: a walk with descriptors relative to their
// folder, opened without following links, whose modes are set through
// /proc/self/fd so that the object changed is the one that was checked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/access_check.h"
#include "platform/win32/aclapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/sid.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"

namespace kest::win32 {
namespace {

// The entries that reach one kind of object at one depth; nullopt stands
// for a null DACL (everything granted).
using Entries = std::optional<std::vector<AceView>>;

// A nullopt root makes the other four nullopt as well, so a null DACL grants everything throughout
// the tree. An empty list is different: a DACL with no entries.
struct TreeEntries {
  Entries root;
  Entries child_file, child_folder;  // the root's direct children
  Entries deep_file, deep_folder;    // everything further down
};

// The inherited form of the entries with `inherit_flag`: inheritance flags
// cleared, so that they apply to the object itself.
Entries Inherited(const Entries& root, BYTE inherit_flag, bool direct_child) {
  if (!root) return std::nullopt;
  std::vector<AceView> inherited;
  for (const AceView& ace : *root) {
    if ((ace.flags & inherit_flag) == 0) continue;
    // An entry flagged object-inherit and no-propagate reaches the root's own files but none in
    // its subfolders.
    if (!direct_child && (ace.flags & NO_PROPAGATE_INHERIT_ACE) != 0) continue;
    AceView copy = ace;
    // Replacing all the flags also drops inherit-only, so an entry meant just for children takes
    // effect on them.
    copy.flags = INHERITED_ACE;
    inherited.push_back(std::move(copy));
  }
  return inherited;
}

std::vector<SidBytes> EveryUser() {
  return {WorldSid(), AuthenticatedUsersSid(), InteractiveSid(), UsersSid()};
}

// Read and execute with shift 6 give 5 << 6, which is 0500.
mode_t BitsOf(ACCESS_MASK rights, int shift) {
  mode_t bits = 0;
  if (rights & FILE_READ_DATA) bits |= 4;
  if (rights & FILE_WRITE_DATA) bits |= 2;
  if (rights & FILE_EXECUTE) bits |= 1;
  return bits << shift;
}

// A mode check uses one class alone: an owner is judged by the owner bits even where others have
// more. Each class is therefore computed from its own SIDs plus everyone's. Read for everyone and
// all three rights for the owner give 0744.
mode_t PermissionBits(const Entries& entries, uid_t owner, gid_t group) {
  if (!entries) return 0777;
  std::vector<SidBytes> others = EveryUser();
  std::vector<SidBytes> owners = others;
  owners.push_back(UserSid(owner));
  owners.push_back(OwnerRightsSid());
  owners.push_back(CreatorOwnerSid());
  if (owner == 0) owners.push_back(AdministratorsSid());
  std::vector<SidBytes> groups = others;
  groups.push_back(GroupSid(group));
  return BitsOf(GrantedRights(*entries, owners), 6) |
         BitsOf(GrantedRights(*entries, groups), 3) |
         BitsOf(GrantedRights(*entries, others), 0);
}

// Walks depth first: Run handles the root, ResetFolder and ResetChildren call each other for
// folders, and SetMode changes a single object. Failures inside the walk go to Record and the walk
// goes on, so one bad entry does not keep its siblings from being reset. An instance serves one
// Run, since first_error_ is not cleared.
class TreeWalk {
 public:
  explicit TreeWalk(TreeEntries entries) : entries_(std::move(entries)) {}

  DWORD Run(const std::string& root) {
    // With O_PATH and O_NOFOLLOW a link is opened itself rather than its target, and the type
    // check below turns it into ELOOP.
    const int fd = ::open(root.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      Record(errno);
    } else if (S_ISLNK(info.st_mode)) {
      Record(ELOOP);
    } else if (S_ISDIR(info.st_mode)) {
      ResetFolder(AT_FDCWD, root.c_str(), fd, info, entries_.root, 0);
    } else {
      SetMode(fd, info, entries_.root);
    }
    ::close(fd);
    return first_error_;
  }

 private:
  void Record(int error_number) {
    if (first_error_ == 0) first_error_ = Win32ErrorFromErrno(error_number);
  }

  void SetMode(int path_fd, const struct stat& info, const Entries& entries) {
    // The set-user-ID, set-group-ID and sticky bits are carried over from the old mode: 01777 with
    // new bits 0750 becomes 01750.
    const mode_t mode = (info.st_mode & 07000) |
                        PermissionBits(entries, info.st_uid, info.st_gid);
    // fchmod refuses an O_PATH descriptor, so the mode is set through the descriptor's /proc link,
    // which leads to the opened object.
    const std::string self = "/proc/self/fd/" + std::to_string(path_fd);
    if (::chmod(self.c_str(), mode) != 0) Record(errno);
  }

  // Opens the folder for listing (setting its new bits first when its
  // current ones refuse that), walks what it holds, then sets its bits.
  void ResetFolder(int parent_fd, const char* name, int path_fd,
                   const struct stat& info, const Entries& entries, int depth) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // An O_PATH descriptor cannot be listed, so the folder is opened a second time for reading.
    int fd = ::openat(parent_fd, name, flags);
    if (fd < 0 && errno == EACCES) {
      SetMode(path_fd, info, entries);
      fd = ::openat(parent_fd, name, flags);
    }
    if (fd < 0) {
      Record(errno);
    } else {
      // The root has depth 0, its direct children 1 and theirs 2; ResetChildren picks the entries
      // by that number.
      ResetChildren(fd, depth + 1);
    }
    // Comes last because the new bits may take away the search permission needed to open the
    // children. It also runs when listing failed, so the folder itself is still reset.
    SetMode(path_fd, info, entries);
  }

  // Takes ownership of `folder_fd`.
  void ResetChildren(int folder_fd, int depth) {
    DIR* folder = ::fdopendir(folder_fd);
    if (folder == nullptr) {
      Record(errno);
      ::close(folder_fd);
      return;
    }
    const bool direct = depth == 1;
    const Entries& file_entries =
        direct ? entries_.child_file : entries_.deep_file;
    const Entries& folder_entries =
        direct ? entries_.child_folder : entries_.deep_folder;
    while (const struct dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const int fd =
          ::openat(::dirfd(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        Record(errno);
        continue;
      }
      struct stat info;
      // Links inside the tree are passed over without an error, unlike a link at the root.
      if (::fstat(fd, &info) != 0) {
        Record(errno);
      } else if (S_ISDIR(info.st_mode)) {
        ResetFolder(::dirfd(folder), name.c_str(), fd, info, folder_entries,
                    depth);
      } else if (!S_ISLNK(info.st_mode)) {
        SetMode(fd, info, file_entries);
      }
      ::close(fd);
    }
    ::closedir(folder);
  }

  const TreeEntries entries_;
  DWORD first_error_ = 0;
};

}  // namespace
}  // namespace kest::win32

// Returns the error code itself, 0 for success. The arguments are checked and the entries worked
// out before the walk starts, so a failure up to that point leaves the tree untouched.
DWORD TreeResetNamedSecurityInfoW(LPWSTR object_name,
                                  SE_OBJECT_TYPE object_type,
                                  SECURITY_INFORMATION security_info,
                                  PSID /*owner*/, PSID /*group*/, PACL dacl,
                                  PACL /*sacl*/, BOOL keep_explicit,
                                  FN_PROGRESS /*progress*/,
                                  PROG_INVOKE_SETTING /*progress_setting*/,
                                  PVOID /*args*/) {
  using namespace kest::win32;
  if (InjectedFailure("TreeResetNamedSecurityInfoW")) return GetLastError();
  if (object_name == nullptr || object_type != SE_FILE_OBJECT ||
      (security_info & DACL_SECURITY_INFORMATION) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((security_info & (OWNER_SECURITY_INFORMATION |
                        GROUP_SECURITY_INFORMATION |
                        SACL_SECURITY_INFORMATION)) != 0 ||
      keep_explicit) {
    return ERROR_NOT_SUPPORTED;
  }
  TreeEntries entries;
  if (dacl != nullptr) {
    entries.root = ReadAces(dacl);
    // Has to be tested here: further on, a nullopt root means a null DACL, and a list that could
    // not be read would grant everything.
    if (!entries.root) return ERROR_INVALID_ACL;
  }
  entries.child_file = Inherited(entries.root, OBJECT_INHERIT_ACE, true);
  entries.child_folder = Inherited(entries.root, CONTAINER_INHERIT_ACE, true);
  entries.deep_file = Inherited(entries.root, OBJECT_INHERIT_ACE, false);
  entries.deep_folder = Inherited(entries.root, CONTAINER_INHERIT_ACE, false);
  const std::optional<std::string> path = ToPosixPath(object_name);
  if (!path) return GetLastError();
  return TreeWalk(std::move(entries)).Run(*path);
}
