// ReadFile, WriteFile and SetFilePointer over read(2), write(2), lseek(2).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/file_object.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/pipe_end.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::FileObject;

// One read(2) or write(2) moves at most this much (Linux moves at most
// 0x7ffff000 bytes per call anyway).
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// Lets a check set the last error and return in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The open file for a data transfer, or null with the last error set.
std::shared_ptr<FileObject> TransferTarget(HANDLE file, const void* buffer,
                                           DWORD size, LPDWORD transferred,
                                           LPOVERLAPPED overlapped) {
  std::shared_ptr<FileObject> object = kest::win32::Lookup<FileObject>(file);
  if (object == nullptr) return nullptr;
  // A null buffer is fine for a transfer of zero bytes. The count pointer is required because the
  // result is reported only through it, and it is cleared once these checks pass.
  if (transferred == nullptr || overlapped != nullptr ||
      (buffer == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *transferred = 0;
  return object;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read,
              LPDWORD bytes_read, LPOVERLAPPED overlapped) {
  if (kest::win32::InjectedFailure("ReadFile")) return FALSE;
  // Pipes must branch off before TransferTarget, which looks up file objects only and refuses the
  // `overlapped` argument that a pipe's Read receives.
  if (auto pipe = kest::win32::FindPipe(file)) {
    return pipe->Read(buffer, bytes_to_read, bytes_read, overlapped);
  }
  const std::shared_ptr<FileObject> object =
      TransferTarget(file, buffer, bytes_to_read, bytes_read, overlapped);
  if (object == nullptr) return FALSE;
  // The descriptor alone does not decide this: an attribute-only handle may hold a readable
  // descriptor, yet it was not opened for reading.
  if (!object->can_read()) return Fail(ERROR_ACCESS_DENIED);
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  // A request for zero bytes skips the loop and succeeds with a count of 0.
  while (done < bytes_to_read) {
    // A request of 0xC0000000 bytes from a large enough file takes at least three passes of 1 GiB.
    const std::size_t chunk = std::min<std::size_t>(bytes_to_read - done,
                                                    kMaxChunk);
    const ssize_t count = ::read(object->fd(), bytes + done, chunk);
    // A signal arrived before anything was moved, so `done` still holds and the same chunk is
    // tried again.
    if (count < 0 && errno == EINTR) continue;
    // Bytes from earlier passes are already in the buffer and the file pointer is past them, so
    // the count reports them even though the call fails.
    if (count < 0) {
      *bytes_read = static_cast<DWORD>(done);
      kest::win32::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // With 10 bytes left and 100 asked for, the first pass brings 10, the second 0, and the call
    // returns TRUE with a count of 10.
    done += static_cast<std::size_t>(count);
    // The end of a file, or whatever a pipe or device had ready.
    if (count == 0 || !object->is_regular()) break;
  }
  *bytes_read = static_cast<DWORD>(done);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write,
               LPDWORD bytes_written, LPOVERLAPPED overlapped) {
  if (kest::win32::InjectedFailure("WriteFile")) return FALSE;
  if (auto pipe = kest::win32::FindPipe(file)) {
    return pipe->Write(buffer, bytes_to_write, bytes_written, overlapped);
  }
  const std::shared_ptr<FileObject> object =
      TransferTarget(file, buffer, bytes_to_write, bytes_written, overlapped);
  if (object == nullptr) return FALSE;
  // Append-only handles pass too, since CreateFileW marks them writable.
  if (!object->can_write()) return Fail(ERROR_ACCESS_DENIED);
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  // Unlike ReadFile, a short count does not end the loop for pipes and devices: if 60 of 100 bytes
  // go out, the next pass sends the other 40.
  while (done < bytes_to_write) {
    const std::size_t chunk = std::min<std::size_t>(bytes_to_write - done,
                                                    kMaxChunk);
    const ssize_t count = ::write(object->fd(), bytes + done, chunk);
    if (count < 0 && errno == EINTR) continue;
    // The count tells the caller how much was written before the error.
    if (count < 0) {
      *bytes_written = static_cast<DWORD>(done);
      kest::win32::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    done += static_cast<std::size_t>(count);
  }
  *bytes_written = static_cast<DWORD>(done);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Turns every move into an absolute position, checks it, and only then seeks there with SEEK_SET.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high,
                     DWORD move_method) {
  if (kest::win32::InjectedFailure("SetFilePointer")) {
    return INVALID_SET_FILE_POINTER;
  }
  const std::shared_ptr<FileObject> object =
      kest::win32::Lookup<FileObject>(file);
  if (object == nullptr) return INVALID_SET_FILE_POINTER;
  // The low half is cast to DWORD so that its sign does not spread into the high half: high 0 with
  // distance -1 means +4294967295, while high -1 with distance -1 means -1. With no high half, -1
  // is simply one byte back.
  const std::int64_t move =
      distance_high == nullptr
          ? distance
          : static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<DWORD>(*distance_high))
                 << 32) |
                static_cast<DWORD>(distance));
  std::int64_t base = 0;
  if (move_method == FILE_CURRENT || move_method == FILE_END) {
    // Seeking by 0 returns the current position or the end, which the distance is then added to.
    base = ::lseek(object->fd(), 0, move_method == FILE_CURRENT ? SEEK_CUR
                                                                : SEEK_END);
    // Pipes and other objects that cannot seek end here.
    if (base < 0) {
      kest::win32::SetLastErrorFromErrno(errno);
      return INVALID_SET_FILE_POINTER;
    }
  } else if (move_method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // From position 10 a move of -10 reaches 0 and is allowed; -11 is refused.
  if (move < 0 && base < -move) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // For example, 0xFFFFFFF0 + 0x20 is 0x100000010: returned as high 1 and low 0x10, or refused
  // when there is no high half.
  const std::int64_t target = base + move;
  // Without a high half the caller can only learn a 32-bit position.
  if (distance_high == nullptr && target > 0xFFFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(object->fd(), target, SEEK_SET) < 0) {
    kest::win32::SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high != nullptr) {
    *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  }
  // A valid position can have the low half 0xFFFFFFFF, the same as INVALID_SET_FILE_POINTER; a
  // last error of 0 is what tells the two apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}
