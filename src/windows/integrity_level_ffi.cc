// ffi_ProcessIntegrityLevel: the last sub-authority of the mandatory label
// of a process's token.
#include <memory>

#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/securitybaseapi.h"
#include "platform/win32/tokenapi.h"
#include "platform/win32/winerror.h"
#include "windows/last_error_slot.h"
#include "windows/processes_ffi.h"
#include "windows/scoped_handle.h"

namespace {

// Reads a process's integrity level by opening the process, then its token, then copying the
// token's label and taking the last number of the label's SID. Each stage needs the previous one's
// handle or size, and the scoped handles close on every return path. A failure sets the error
// slot, logs and returns this all-ones value, so callers must test for it before comparing levels.
constexpr DWORD kNoLevel = 0xFFFFFFFF;

using win32_ffi::LoadLastError;
using win32_ffi::StoreLastError;
using win32_ffi::StoreThreadLastError;

// The RID of the label at `label`, or kNoLevel with the slot set.
DWORD LabelRid(PSID label) {
  if (label == nullptr || !IsValidSid(label)) {
    StoreLastError(ERROR_INVALID_SID);
    LOG(ERROR) << "Invalid SID returned in token integrity level";
    return kNoLevel;
  }
  const BYTE* sid = static_cast<const BYTE*>(label);
  const BYTE sub_authorities = sid[1];
  // Without this check, the offset below would point before the first sub-authority.
  if (sub_authorities == 0) {
    StoreLastError(ERROR_INVALID_SID);
    LOG(ERROR) << "SID has no subauthorities";
    return kNoLevel;
  }
  // Sub-authorities are 4-byte little-endian values after an 8-byte header. With one of them, the
  // offset is 8, and bytes 00 20 00 00 give 0x2000.
  const BYTE* last = sid + 8 + 4 * (sub_authorities - 1);
  return DWORD{last[0]} | DWORD{last[1]} << 8 | DWORD{last[2]} << 16 |
         DWORD{last[3]} << 24;
}

}  // namespace

DWORD ffi_ProcessIntegrityLevel(DWORD process_id) {
  using win32_ffi::ScopedHandle;
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    // Retried with the broader access right; if this fails too, the slot gets this second
    // attempt's error.
    process.reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
  }
  if (!process) {
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process for integrity level: "
               << LoadLastError();
    return kNoLevel;
  }
  ScopedHandle token;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.receive())) {
    StoreThreadLastError();
    LOG(ERROR) << "Error opening process token for integrity level: "
               << LoadLastError();
    return kNoLevel;
  }
  DWORD size = 0;
  // This sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER; other errors end the
  // lookup.
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0,
                           &size) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting token length for integrity level: "
               << LoadLastError();
    return kNoLevel;
  }
  std::unique_ptr<BYTE[]> label(new BYTE[size]());
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, label.get(), size,
                           &size)) {
    StoreThreadLastError();
    LOG(ERROR) << "Error getting token for integrity level: "
               << LoadLastError();
    return kNoLevel;
  }
  // The SID pointer leads into `label`, so the RID must be read before the buffer is freed.
  return LabelRid(
      reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.get())->Label.Sid);
}
