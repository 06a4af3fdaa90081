// Child program: registers with the library in a fresh process, in the way
// argv[1] names, and prints what the fake host received, one record a line,
// with "--" between two registrations.
#include <cstdio>
#include <vector>
#include <string>

#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"

namespace {

using kest::testing::FakeDartHost;
using kest::testing::HostEvent;
using kest::testing::HostLine;
using kest::testing::NativeLibrary;

// Prints the lines and events received since the last Reset in the order
// they arrived, then forgets them.
void PrintReceived() {
  FakeDartHost& host = FakeDartHost::Get();
  std::vector<HostLine> lines = host.lines();
  std::vector<HostEvent> events = host.events();
  size_t l = 0, e = 0;
  while (l < lines.size() || e < events.size()) {
    if (e == events.size() ||
        (l < lines.size() && lines[l].sequence < events[e].sequence)) {
      std::printf("line %d %s\n", lines[l].receiver, lines[l].text.c_str());
      ++l;
    } else {
      const HostEvent& event = events[e++];
      std::printf("event %lld", static_cast<long long>(event.code));
      if (event.has_value) std::printf(" value=%lld", static_cast<long long>(event.value));
      if (event.has_text) std::printf(" text=%s", event.text.c_str());
      std::printf("\n");
    }
  }
  host.Reset();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const NativeLibrary& library = NativeLibrary::Get();
  const auto event = FakeDartHost::event_function();
  const auto log = FakeDartHost::log_function(0);
  const auto sessions = FakeDartHost::sessions_changed_function();
  const std::string scenario = argv[1];
  if (scenario == "register") {
    library.register_dart_interop(event, log, sessions);
  } else if (scenario == "null_log_then_log") {
    library.register_dart_interop(event, nullptr, sessions);
    PrintReceived();
    std::printf("--\n");
    library.register_dart_interop(event, FakeDartHost::log_function(1), sessions);
  } else if (scenario == "null_event") {
    library.register_dart_interop(nullptr, log, nullptr);
  } else {
    return 2;
  }
  PrintReceived();
  return 0;
}
