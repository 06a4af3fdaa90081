// DeviceIoControl: the retrieval-pointers request over the kernel's extent
// map (FS_IOC_FIEMAP), in units of the file system's block size.
#include "platform/win32/ioapiset.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/file_object.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::FileObject;

// Answers the request for a file's cluster layout by reading the kernel's extent map and rewriting
// it as Win32 runs. DeviceIoControl checks the handle and the request, and GetRetrievalPointers
// checks the buffers and turns the starting cluster into a byte offset. ReadExtentMap then fetches
// the extents, ToRuns converts them, and the result is written field by field into the caller's
// buffer. No state is kept between calls, so a caller continues a long list by passing a new
// starting cluster.
constexpr std::size_t kHeaderSize =
    offsetof(RETRIEVAL_POINTERS_BUFFER, Extents);
constexpr std::size_t kRunSize = sizeof(RETRIEVAL_POINTERS_BUFFER::Extents[0]);

// A run stores only its end, which is exclusive. It begins where the run before it ends, or at
// starting_vcn if it is the first.
struct Run {
  std::int64_t next_vcn;
  std::int64_t lcn;  // -1: a hole
};

struct RunList {
  std::int64_t starting_vcn = 0;
  std::vector<Run> runs;
  bool more = false;  // the map goes on past the runs listed
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Reads up to `max_extents` extents from byte `start`; false with the last
// error set when the map cannot be read.
bool ReadExtentMap(int fd, std::uint64_t start, std::uint32_t max_extents,
                   std::vector<fiemap_extent>* extents, bool* last_seen) {
  // The extent array follows the header in the same block, so both are allocated together. The
  // zero fill also clears the reserved fields.
  std::vector<std::uint8_t> storage(sizeof(fiemap) +
                                    max_extents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  map->fm_start = start;
  map->fm_length = FIEMAP_MAX_OFFSET - start;
  // Written data whose blocks are not yet allocated has no place to report.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = max_extents;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
    // The file system does not offer extent maps, which is reported as an unsupported function and
    // not as an I/O error.
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS) {
      SetLastError(ERROR_INVALID_FUNCTION);
    } else {
      kest::win32::SetLastErrorFromErrno(errno);
    }
    return false;
  }
  // The kernel may return fewer extents than asked for. With none at all, last_seen is false.
  extents->assign(map->fm_extents, map->fm_extents + map->fm_mapped_extents);
  *last_seen = !extents->empty() &&
               (extents->back().fe_flags & FIEMAP_EXTENT_LAST) != 0;
  return true;
}

// Turns extents into runs from `vcn`: holes between them are runs at LCN -1,
// physically contiguous neighbours merge, inline data has no clusters.
RunList ToRuns(const std::vector<fiemap_extent>& extents, std::int64_t vcn,
               std::int64_t cluster_size, bool last_seen) {
  RunList list;
  list.starting_vcn = vcn;
  list.more = !last_seen;
  // The first cluster that the runs so far do not cover.
  std::int64_t cursor = vcn;
  for (const fiemap_extent& extent : extents) {
    // Inline data in the first extent leaves the list empty, which the caller reports as the end
    // of the file.
    if ((extent.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != 0) break;
    // The start rounds down and the end rounds up, so partly used clusters count whole. With
    // 4096-byte clusters, offset 4096 and length 5000 give start 1 and next 13191 / 4096 = 3.
    const auto start = static_cast<std::int64_t>(extent.fe_logical) / cluster_size;
    const auto next = static_cast<std::int64_t>(
        (extent.fe_logical + extent.fe_length + cluster_size - 1) /
        cluster_size);
    // An extent whose place is unknown gets -1 and so looks like a hole.
    const std::int64_t lcn =
        (extent.fe_flags & FIEMAP_EXTENT_UNKNOWN) != 0
            ? -1
            : static_cast<std::int64_t>(extent.fe_physical) / cluster_size;
    if (list.runs.empty() && start < cursor) {
      // The run holding the requested cluster is reported from its start.
      list.starting_vcn = cursor = start;
    }
    // With the cursor at 3 and an extent starting at 5, the hole over clusters 3 and 4 becomes the
    // run {5, -1}.
    if (start > cursor) list.runs.push_back(Run{start, -1});
    if (!list.runs.empty() && lcn >= 0) {
      Run& previous = list.runs.back();
      const std::int64_t previous_start =
          list.runs.size() > 1 ? list.runs[list.runs.size() - 2].next_vcn
                               : list.starting_vcn;
      // A run over clusters 0 to 3 at LCN 100 is joined by an extent starting at cluster 4 if that
      // lies at 100 + (4 - 0) = 104. A hole has a negative LCN and never merges.
      if (previous.lcn >= 0 && previous.next_vcn == start &&
          previous.lcn + (start - previous_start) == lcn) {
        previous.next_vcn = next;
        cursor = next;
        continue;
      }
    }
    list.runs.push_back(Run{next, lcn});
    cursor = next;
  }
  // A hole after the last extent gets no run.
  return list;
}

// Copied bytewise because the caller's buffer need not be aligned for 64-bit values.
void WriteInt64(std::uint8_t* at, std::int64_t value) {
  std::memcpy(at, &value, sizeof(value));
}

BOOL GetRetrievalPointers(const FileObject& file, LPVOID in_buffer,
                          DWORD in_size, LPVOID out_buffer, DWORD out_size,
                          LPDWORD bytes_returned) {
  if (in_buffer == nullptr || in_size < sizeof(STARTING_VCN_INPUT_BUFFER)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The smallest buffer accepted has room for one run, so the subtraction for fit cannot wrap and
  // fit is at least 1.
  if (out_buffer == nullptr || out_size < sizeof(RETRIEVAL_POINTERS_BUFFER)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::int64_t vcn;
  std::memcpy(&vcn, in_buffer, sizeof(vcn));
  if (vcn < 0) return Fail(ERROR_INVALID_PARAMETER);
  // A link opened itself holds no data stream.
  if (file.is_link()) return Fail(ERROR_HANDLE_EOF);
  struct statfs volume;
  if (::fstatfs(file.fd(), &volume) != 0) {
    kest::win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  const std::int64_t cluster_size = volume.f_bsize > 0 ? volume.f_bsize : 4096;
  // Keeps the multiplication to a byte offset from overflowing. With 4096-byte clusters the
  // largest start let through is 2^51 - 1.
  if (vcn > std::numeric_limits<std::int64_t>::max() / cluster_size) {
    return Fail(ERROR_HANDLE_EOF);
  }
  const std::size_t fit = (out_size - kHeaderSize) / kRunSize;
  // Each extent gives at least one run, so one more than fits tells whether
  // the list goes on.
  std::vector<fiemap_extent> extents;
  bool last_seen = false;
  // The cap of 4096 bounds the memory used however large the caller's buffer is. If it cuts the
  // map short, last_seen stays false and the caller is told there is more.
  if (!ReadExtentMap(file.fd(), static_cast<std::uint64_t>(vcn) * cluster_size,
                     static_cast<std::uint32_t>(std::min<std::size_t>(fit + 1, 4096)),
                     &extents, &last_seen)) {
    return FALSE;
  }
  RunList list = ToRuns(extents, vcn, cluster_size, last_seen);
  // Nothing is mapped at or after the requested cluster, as in an empty file.
  if (list.runs.empty()) return Fail(ERROR_HANDLE_EOF);
  // Has to be worked out before the resize below, which removes the evidence that runs were left
  // over.
  const bool more = list.runs.size() > fit || list.more;
  if (list.runs.size() > fit) list.runs.resize(fit);

  auto* out = static_cast<std::uint8_t*>(out_buffer);
  // Also clears the padding between the count and the starting cluster, so no stale bytes remain
  // in the header.
  std::memset(out, 0, kHeaderSize);
  const auto count = static_cast<DWORD>(list.runs.size());
  std::memcpy(out + offsetof(RETRIEVAL_POINTERS_BUFFER, ExtentCount), &count,
              sizeof(count));
  WriteInt64(out + offsetof(RETRIEVAL_POINTERS_BUFFER, StartingVcn),
             list.starting_vcn);
  for (std::size_t i = 0; i < list.runs.size(); ++i) {
    std::uint8_t* run = out + kHeaderSize + i * kRunSize;
    WriteInt64(run, list.runs[i].next_vcn);
    WriteInt64(run + sizeof(std::int64_t), list.runs[i].lcn);
  }
  *bytes_returned = static_cast<DWORD>(kHeaderSize + count * kRunSize);
  // The call returns FALSE although the buffer and the byte count are filled in. The caller uses
  // the runs and asks again from the last next_vcn.
  if (more) return Fail(ERROR_MORE_DATA);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// A bad handle is reported before bad arguments, with the error Lookup set. The byte count is
// zeroed once its pointer has been checked, so failures after that point report 0 bytes, except
// ERROR_MORE_DATA.
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer,
                     DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned,
                     LPOVERLAPPED overlapped) {
  if (kest::win32::InjectedFailure("DeviceIoControl")) return FALSE;
  const std::shared_ptr<FileObject> file =
      kest::win32::Lookup<FileObject>(device);
  if (file == nullptr) return FALSE;
  // The request is completed before the call returns, so an overlapped structure is refused and
  // the byte count is required.
  if (bytes_returned == nullptr || overlapped != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *bytes_returned = 0;
  if (control_code != FSCTL_GET_RETRIEVAL_POINTERS) {
    return Fail(ERROR_INVALID_FUNCTION);
  }
  return GetRetrievalPointers(*file, in_buffer, in_buffer_size, out_buffer,
                              out_buffer_size, bytes_returned);
}
