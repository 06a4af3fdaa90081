// A second process for the Win32 export tests: it loads the library and
// plays the far side of a pipe or an event, printing what it saw.
//   pipe-client NAME MESSAGE        sends MESSAGE, prints the reply and ids
//   pipe-client-as-nobody NAME      drops to user 65534 first, then opens
//                                   and closes the pipe ("opened" or the error)
//   open-event NAME                 opens the named event and sets it
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/windows/win32_library.h"

namespace {

using kest::testing::Win32Library;

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kNobody = 65534;

std::u16string Wide(const char* ascii) {
  return std::u16string(ascii, ascii + std::strlen(ascii));
}

int PipeClient(const Win32Library& l, const char* name, const char* message) {
  const std::u16string wide = Wide(name);
  HANDLE pipe = l.ffi_CreateFileW(wide.c_str(), kGenericRead | kGenericWrite, 0,
                                  nullptr, kOpenExisting, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::printf("error %u\n", l.ff_GetLastError());
    return 0;
  }
  DWORD count = 0;
  if (!l.WriteFile(pipe, message, static_cast<DWORD>(std::strlen(message)),
                   &count, nullptr)) {
    std::printf("write error %u\n", l.GetLastError());
    return 1;
  }
  char reply[256];
  if (!l.ReadFile(pipe, reply, sizeof(reply), &count, nullptr)) {
    std::printf("read error %u\n", l.GetLastError());
    return 1;
  }
  ULONG server_pid = 0;
  l.ff_GetNamedPipeServerProcessId(pipe, &server_pid);
  ULONG client_pid = 0;
  l.ff_GetNamedPipeClientProcessId(pipe, &client_pid);
  std::printf("reply %.*s\nserver_pid %u\nserver_session %u\nclient_pid %u\n",
              static_cast<int>(count), reply, server_pid,
              l.ffi_NamedPipeServerSessionId(pipe), client_pid);
  l.CloseHandle(pipe);
  return 0;
}

// Opens the pipe and closes it again: "opened", or the open's error.
int OpenPipe(const Win32Library& l, const char* name) {
  const std::u16string wide = Wide(name);
  HANDLE pipe = l.ffi_CreateFileW(wide.c_str(), kGenericRead | kGenericWrite, 0,
                                  nullptr, kOpenExisting, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::printf("error %u\n", l.ff_GetLastError());
  } else {
    std::printf("opened\n");
    l.CloseHandle(pipe);
  }
  return 0;
}

int OpenEvent(const Win32Library& l, const char* name) {
  const std::u16string wide = Wide(name);
  HANDLE event = l.ffi_createEventW(nullptr, TRUE, FALSE, wide.c_str());
  std::printf("slot %u\n", l.ff_GetLastError());
  if (event == nullptr) return 1;
  std::printf("set %d\n", l.SetEvent(event));
  l.CloseHandle(event);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string role = argv[1];
  if (role == "pipe-client-as-nobody") {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 3;
    return OpenPipe(Win32Library::Get(), argv[2]);
  }
  const Win32Library& library = Win32Library::Get();
  if (role == "pipe-client" && argc == 4) {
    return PipeClient(library, argv[2], argv[3]);
  }
  if (role == "open-event") return OpenEvent(library, argv[2]);
  return 2;
}
