// The helper program of the launcher tests. Modes:
//   report FILE ARG...   writes its uid, gid, groups, HOME, USER, the
//                        marker variable and its arguments to FILE
//   idle                 waits until its standard input closes
//   exit CODE            ends with CODE
//   launch KILL OUT CMD  loads libkest_native.so, launches CMD (kill with
//                        parent when KILL is 1), writes the new process id
//                        to OUT and then waits for standard input to close
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using LaunchFunction = uint32_t (*)(const char16_t*, char16_t*, int32_t,
                                    uint32_t, bool, bool);

void WaitForInputToClose() {
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
}

int Report(int argc, char** argv) {
  std::ofstream out(argv[2]);
  out << "uid=" << ::getuid() << "\ngid=" << ::getgid() << "\ngroups=";
  gid_t groups[64];
  const int count = ::getgroups(64, groups);
  for (int i = 0; i < count; ++i) out << (i ? "," : "") << groups[i];
  for (const char* name : {"HOME", "USER", "KEST_LAUNCHER_MARKER"}) {
    const char* value = std::getenv(name);
    out << "\n" << name << "=" << (value ? value : "<unset>");
  }
  for (int i = 3; i < argc; ++i) out << "\narg=" << argv[i];
  out << "\n";
  return 0;
}

int Launch(char** argv) {
  void* library = ::dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  auto launch = reinterpret_cast<LaunchFunction>(
      ::dlsym(library, "ffi_launchProcessInSession"));
  if (launch == nullptr) return 3;
  std::u16string command(argv[4], argv[4] + std::strlen(argv[4]));
  const uint32_t pid =
      launch(nullptr, command.data(), -1, static_cast<uint32_t>(::getpid()), false, std::strcmp(argv[2], "1") == 0);
  std::ofstream(argv[3]) << pid << "\n";
  WaitForInputToClose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report" && argc >= 3) return Report(argc, argv);
  if (mode == "idle") {
    WaitForInputToClose();
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "launch" && argc == 5) return Launch(argv);
  return 64;
}
