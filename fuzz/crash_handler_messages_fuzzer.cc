// The handler's reading of a client's datagrams: the input is a sequence of
// messages, each a 2-byte little-endian length and its bytes, fed to one
// connection's reader; a finished request starts the next connection, and a
// whole dump request is written as a minidump.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/crashdump/client_message_reader.h"
#include "platform/crashdump/minidump_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  crashpad::ClientMessageReader reader;
  size_t at = 0;
  while (size - at >= 2) {
    const size_t length = data[at] | (size_t{data[at + 1]} << 8);
    at += 2;
    const size_t message = length < size - at ? length : size - at;
    const auto event = reader.OnMessage(data + at, message);
    at += message;
    if (event == crashpad::ClientMessageReader::Event::kDumpComplete) {
      crashpad::ProcessSnapshot snapshot = reader.TakeDump();
      if (snapshot.threads.empty()) std::abort();
      std::string minidump;
      if (!crashpad::WriteMinidump(snapshot, &minidump)) std::abort();
    }
    if (event == crashpad::ClientMessageReader::Event::kError ||
        event == crashpad::ClientMessageReader::Event::kDumpComplete ||
        event == crashpad::ClientMessageReader::Event::kRemoteDump) {
      reader = crashpad::ClientMessageReader();
    }
  }
  return 0;
}
