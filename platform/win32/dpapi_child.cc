// Child program of the data-protection tests: seals or opens data in its own
// process, optionally as another user, or joins a key-creation race.
//   dpapi_child [--user=UID:GID] protect KEY_FOLDER TEXT   -> "ok HEX_BLOB"
//   dpapi_child [--user=UID:GID] unprotect KEY_FOLDER HEX  -> "ok HEX_DATA"
//   dpapi_child race KEY_FOLDER OUT_FILE: writes a byte to fd 4 when ready,
//     waits for end of file on fd 3, seals "race <pid>" and writes the blob.
// A failed call prints "error <last error>".
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/testing/data_protection_key.h"
#include "platform/win32/winbase.h"

namespace {

bool DropTo(const std::string& uid_and_gid) {
  std::pair<std::string, std::string> ids = absl::StrSplit(uid_and_gid, ':');
  uint32_t uid = 0;
  uint32_t gid = 0;
  if (!absl::SimpleAtoi(ids.first, &uid) || !absl::SimpleAtoi(ids.second, &gid)) {
    return false;
  }
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
         ::setuid(uid) == 0 && ::geteuid() == uid;
}

int Report(BOOL ok, const DATA_BLOB& out) {
  if (!ok) {
    std::printf("error %u\n", static_cast<unsigned>(GetLastError()));
    return 0;
  }
  const std::string bytes(reinterpret_cast<const char*>(out.pbData),
                          out.cbData);
  LocalFree(out.pbData);
  std::printf("ok %s\n", absl::BytesToHexString(bytes).c_str());
  return 0;
}

DATA_BLOB BlobOf(std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(bytes.data())};
}

int Race(const std::string& out_file) {
  char byte = 'r';
  if (::write(4, &byte, 1) != 1) return 2;
  while (::read(3, &byte, 1) > 0) {
  }
  std::string text = "race " + std::to_string(::getpid());
  DATA_BLOB in = BlobOf(text);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return 3;
  }
  std::ofstream(out_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  if (next < argc && absl::StartsWith(argv[next], "--user=")) {
    if (!DropTo(argv[next] + 7)) return 4;
    ++next;
  }
  if (argc - next != 3) return 5;
  const std::string mode = argv[next];
  kest::win32::testing::SetDataProtectionKeyFolderForTesting(argv[next + 1]);
  std::string argument = argv[next + 2];
  if (mode == "race") return Race(argument);
  DATA_BLOB out{};
  if (mode == "protect") {
    DATA_BLOB in = BlobOf(argument);
    return Report(
        CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out),
        out);
  }
  if (mode == "unprotect") {
    std::string blob = absl::HexStringToBytes(argument);
    DATA_BLOB in = BlobOf(blob);
    return Report(
        CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out),
        out);
  }
  return 5;
}
