// The scripted WinINet calls.
#include "net/network/testing/scripted_wininet.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace orvo::net::testing {

namespace {

// Answers the WinINet calls from one process-wide WininetScript and records in it what they were
// asked. Each function in the table holds ScriptMutex while it runs, and the helpers Script,
// ReadOffsets and NewHandle rely on that lock being held. ScriptedWininet clears the script and
// the read offsets, so a test calls it first and then sets its answers.
WininetScript& Script() {
  static WininetScript* script = new WininetScript();
  return *script;
}

// Per request handle: how much of the body was read.
std::map<HINTERNET, size_t>& ReadOffsets() {
  static auto* offsets = new std::map<HINTERNET, size_t>();
  return *offsets;
}

// Not reset with the script, so handles stay distinct across tests; the first one given out is
// 0x104.
uintptr_t next_handle = 0x100;

HINTERNET NewHandle() ABSL_EXCLUSIVE_LOCKS_REQUIRED(ScriptMutex()) {
  next_handle += 4;
  return reinterpret_cast<HINTERNET>(next_handle);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HINTERNET Open(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) {
  absl::MutexLock lock(&ScriptMutex());
  return NewHandle();
}

BOOL SetOption(HINTERNET, DWORD option, LPVOID buffer, DWORD length) {
  absl::MutexLock lock(&ScriptMutex());
  DWORD value = 0;
  // Copies at most one DWORD; bytes that a shorter buffer lacks stay zero.
  std::memcpy(&value, buffer, std::min<DWORD>(length, sizeof(value)));
  Script().session_options.emplace_back(option, value);
  return TRUE;
}

HINTERNET Connect(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD,
                  DWORD, DWORD_PTR) {
  absl::MutexLock lock(&ScriptMutex());
  if (Script().connect_error != 0) {
    SetLastError(Script().connect_error);
    return nullptr;
  }
  // Counts successful connects only.
  ++Script().connects;
  return NewHandle();
}

HINTERNET OpenRequest(HINTERNET, LPCSTR verb, LPCSTR object_name, LPCSTR,
                      LPCSTR, LPCSTR*, DWORD flags, DWORD_PTR) {
  absl::MutexLock lock(&ScriptMutex());
  Script().opens.push_back({verb, object_name, flags});
  return NewHandle();
}

BOOL AddHeaders(HINTERNET, LPCSTR headers, DWORD length, DWORD) {
  absl::MutexLock lock(&ScriptMutex());
  // Takes exactly length bytes, so callers must pass the real length.
  Script().header_blocks.emplace_back(headers, length);
  return TRUE;
}

BOOL SendRequest(HINTERNET request, LPCSTR, DWORD, LPVOID, DWORD) {
  absl::MutexLock lock(&ScriptMutex());
  WininetScript& script = Script();
  if (!script.block_send) return TRUE;
  // A running total that does not fall when a send goes on.
  ++script.sends_blocked;
  auto go_on = [&] {
    return script.released || script.closed.count(request) > 0;
  };
  // Await gives up the mutex while waiting and retests the condition as others release it, so
  // Close and ReleaseSends need no signal.
  ScriptMutex().Await(absl::Condition(&go_on));
  // A closed handle fails the send even if sends were released as well.
  if (script.closed.count(request) > 0) return Fail(12017);
  return TRUE;
}

BOOL QueryInfo(HINTERNET, DWORD level, LPVOID buffer, LPDWORD length, LPDWORD) {
  absl::MutexLock lock(&ScriptMutex());
  WininetScript& script = Script();
  if (level == (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)) {
    std::memcpy(buffer, &script.status, sizeof(DWORD));
    return TRUE;
  }
  if (level == (HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER)) {
    if (!script.content_length) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    std::memcpy(buffer, &*script.content_length, sizeof(DWORD));
    return TRUE;
  }
  // Every other level gets the raw header block: each line ends in a NUL and one more NUL ends the
  // list.
  std::string raw;
  for (const std::string& line : script.header_lines) {
    raw.append(line);
    raw.push_back('\0');
  }
  raw.push_back('\0');
  // Lines "AB" and "C" make 6 bytes: a null or short buffer fails and reports 6, and a large
  // enough one succeeds and reports 5, leaving out the final NUL.
  if (buffer == nullptr || *length < raw.size()) {
    *length = static_cast<DWORD>(raw.size());
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, raw.data(), raw.size());
  *length = static_cast<DWORD>(raw.size() - 1);
  return TRUE;
}

BOOL ReadFile(HINTERNET file, LPVOID buffer, DWORD to_read, LPDWORD read) {
  absl::MutexLock lock(&ScriptMutex());
  WininetScript& script = Script();
  script.read_sizes.push_back(to_read);
  size_t& offset = ReadOffsets()[file];
  size_t end = script.body.size();
  // With an 8-byte body, read_error_after = 5 and reads of 4, the calls give 4 bytes, then 1, then
  // the error. If the body ends before the limit, the error is never reached and reads succeed
  // with 0 bytes, as they do at any end of body.
  if (script.read_error_after) {
    if (offset >= *script.read_error_after) return Fail(script.read_error);
    end = std::min<size_t>(end, *script.read_error_after);
  }
  const size_t n = std::min<size_t>(to_read, end - offset);
  std::memcpy(buffer, script.body.data() + offset, n);
  offset += n;
  *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL Close(HINTERNET handle) {
  absl::MutexLock lock(&ScriptMutex());
  Script().closed.insert(handle);
  return TRUE;
}

}  // namespace

absl::Mutex& ScriptMutex() {
  static absl::Mutex* mu = new absl::Mutex();
  return *mu;
}

WininetScript& ScriptLocked() { return Script(); }

const kest::wininet::WininetFunctions& ScriptedWininet() {
  {
    absl::MutexLock lock(&ScriptMutex());
    // Also clears released and closed, so a send still waiting from before would go on waiting.
    Script() = WininetScript();
    ReadOffsets().clear();
  }
  // The entries are matched to the table's fields by position, so their order matters.
  static const kest::wininet::WininetFunctions functions = {
      Open,       SetOption,   Connect,   OpenRequest, AddHeaders,
      SendRequest, QueryInfo, ReadFile, Close};
  return functions;
}

void WaitForBlockedSends(int count) {
  absl::MutexLock lock(&ScriptMutex());
  auto enough = [count] { return Script().sends_blocked >= count; };
  ScriptMutex().Await(absl::Condition(&enough));
}

void ReleaseSends() {
  absl::MutexLock lock(&ScriptMutex());
  // Stays set until the next reset, so later sends pass straight through as well.
  Script().released = true;
}

}  // namespace orvo::net::testing
