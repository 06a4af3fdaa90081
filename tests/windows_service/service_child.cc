// A service program for the runner's tests: loads libkest_native.so as the
// host does, optionally makes chosen Win32 calls fail, runs ffi_RunAsService
// and writes what happened to a file once it has returned: the host's events,
// log lines and session notifications, and the call's result.
//   service_child OUTPUT [CALL:ERROR ...]
#include <cstdio>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "platform/win32/testing/failure_injection.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"

int main(int argc, char** argv) {
  using kest::testing::FakeDartHost;
  using kest::testing::NativeLibrary;
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i) {
    const std::vector<std::string> parts = absl::StrSplit(argv[i], ':');
    DWORD error = 0;
    if (parts.size() != 2 || !absl::SimpleAtoi(parts[1], &error)) return 2;
    kest::win32::testing::FailNextCall(parts[0], error);
  }
  const NativeLibrary& library = NativeLibrary::Get();
  FakeDartHost& host = FakeDartHost::Get();
  host.SetFreeFunction(library.free_handle);
  library.register_dart_interop(FakeDartHost::event_function(),
                                FakeDartHost::log_function(),
                                FakeDartHost::sessions_changed_function());
  host.Reset();
  bool (*run_as_service)() = nullptr;
  library.Bind(run_as_service, "ffi_RunAsService");
  const bool ran = run_as_service();

  std::string text;
  for (const kest::testing::HostEvent& e : host.events()) {
    absl::StrAppend(&text, "event ", e.code, " ", e.has_value ? e.value : -1,
                    e.has_text ? " text" : "", "\n");
  }
  for (const std::string& line : host.line_texts()) {
    absl::StrAppend(&text, "log ", line, "\n");
  }
  absl::StrAppend(&text, "sessions changed ", host.sessions_changed_count(),
                  "\n", "returned ", ran ? "true" : "false", "\n");
  // Renamed into place, so that the file is whole once it exists.
  const std::string partial = absl::StrCat(argv[1], ".partial");
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return 3;
  std::fputs(text.c_str(), out);
  std::fclose(out);
  return std::rename(partial.c_str(), argv[1]) == 0 ? 0 : 3;
}
