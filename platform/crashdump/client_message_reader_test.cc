// The handler's reading of client messages: a whole dump request, and a
// table of requests that break the layout or a bound.
#include "platform/crashdump/client_message_reader.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace crashpad {
namespace {

using protocol::MessageType;
using Event = ClientMessageReader::Event;
using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::Pair;

// Builds client datagrams as raw bytes, feeds them to a ClientMessageReader and checks the event,
// the error text and the collected request. The builders return whole messages with a header made
// for their payload, so a case breaks one thing through an odd argument or by altering the bytes
// afterwards. Feed plays a list of messages into one reader, whose state carries over to the next
// Feed on it. Accepted dumps, registrations and remote requests are covered along with a table of
// broken ones.
template <typename T>
void Append(Bytes* bytes, const T& value) {
  // Takes the value's bytes as they lie in memory, the same layout that the reader copies back
  // into a struct.
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  bytes->insert(bytes->end(), raw, raw + sizeof(T));
}

// The header is made from the size of the payload given, so a payload of the wrong length for its
// type gets past the header checks and reaches the check meant for it.
Bytes Message(MessageType type, const Bytes& payload) {
  Bytes message;
  Append(&message, protocol::MakeHeader(type, payload.size()));
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

// The parameters argument sets only the claimed count; two entries are filled whatever it is. A
// count of 16 can therefore test the bound without writing past the array.
Bytes Begin(uint32_t flags = protocol::kDumpHasException, uint32_t parameters = 2) {
  protocol::DumpBeginPayload begin = {};
  begin.flags = flags;
  begin.thread_id = 42;
  begin.exception.code = EXCEPTION_ACCESS_VIOLATION;
  begin.exception.address = 0x1000;
  begin.exception.parameter_count = parameters;
  begin.exception.parameters[0] = 1;
  begin.exception.parameters[1] = 0xdead;
  begin.context.Rip = 0x1000;
  begin.context.Rsp = 0x7000;
  Bytes payload;
  Append(&payload, begin);
  return Message(MessageType::kDumpBegin, payload);
}

// The fill byte marks a chunk, so a test can see where its bytes ended up. A size of 0 gives a
// chunk with the fixed part alone.
Bytes Memory(protocol::MemoryKind kind, uint64_t address, size_t size, uint8_t fill = 0xab) {
  Bytes payload;
  Append(&payload, protocol::MemoryPayload{static_cast<uint32_t>(kind), 0, address});
  payload.insert(payload.end(), size, fill);
  return Message(MessageType::kDumpMemory, payload);
}

// key_size overrides the claimed key length, and UINT32_MAX stands for the key's real size. Key
// "k" with an empty value and key_size 5 claims five bytes where the text has one.
Bytes Annotation(protocol::AnnotationKind kind, const std::string& key,
                 const std::string& value, uint32_t key_size = UINT32_MAX) {
  Bytes payload;
  Append(&payload, protocol::AnnotationPayload{
                       static_cast<uint32_t>(kind),
                       key_size == UINT32_MAX ? static_cast<uint32_t>(key.size()) : key_size});
  payload.insert(payload.end(), key.begin(), key.end());
  payload.insert(payload.end(), value.begin(), value.end());
  return Message(MessageType::kDumpAnnotation, payload);
}

Bytes End() { return Message(MessageType::kDumpEnd, {}); }

// Stops at the first error and otherwise returns the event of the last message, or kNone for an
// empty list. The result alone does not tell which message failed.
Event Feed(ClientMessageReader* reader, const std::vector<Bytes>& messages) {
  Event event = Event::kNone;
  for (const Bytes& message : messages) {
    event = reader->OnMessage(message.data(), message.size());
    if (event == Event::kError) break;
  }
  return event;
}

// Shows how chunks are joined: 0x6f80 + 16 is 0x6f90, so two stack chunks make one stack of 32
// bytes. Likewise 0x9000 + 8 is 0x9008, so the first two extra chunks become one range, while
// 0x20000 stands apart; three extra chunks leave two ranges.
TEST(ClientMessageReaderTest, WholeDumpRequest) {
  ClientMessageReader reader;
  ASSERT_EQ(Feed(&reader,
                 {Begin(), Memory(protocol::MemoryKind::kStack, 0x6f80, 16, 1),
                  Memory(protocol::MemoryKind::kStack, 0x6f90, 16, 2),
                  Memory(protocol::MemoryKind::kExtra, 0x9000, 8, 3),
                  Memory(protocol::MemoryKind::kExtra, 0x9008, 8, 4),  // continues it
                  Memory(protocol::MemoryKind::kExtra, 0x20000, 4, 5),
                  Annotation(protocol::AnnotationKind::kSimple, "k", "v"),
                  Annotation(protocol::AnnotationKind::kList, "panic_message", ""),
                  End()}),
            Event::kDumpComplete);
  ProcessSnapshot dump = reader.TakeDump();
  EXPECT_TRUE(dump.has_exception);
  EXPECT_EQ(dump.exception.code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_THAT(dump.exception.parameters, ElementsAre(1u, 0xdeadu));
  EXPECT_EQ(dump.exception.context.Rip, 0x1000u);
  ASSERT_EQ(dump.threads.size(), 1u);
  EXPECT_EQ(dump.threads[0].thread_id, 42u);
  EXPECT_EQ(dump.threads[0].stack_base, 0x6f80u);
  EXPECT_EQ(dump.threads[0].stack.size(), 32u);
  ASSERT_EQ(dump.extra_memory.size(), 2u);
  EXPECT_EQ(dump.extra_memory[0].base, 0x9000u);
  // The fill values prove the order too: the continuing chunk's bytes come after the first one's.
  EXPECT_EQ(dump.extra_memory[0].bytes, Bytes({3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4}));
  EXPECT_EQ(dump.extra_memory[1].base, 0x20000u);
  EXPECT_THAT(dump.simple_annotations, ElementsAre(Pair("k", "v")));
  // An empty value is accepted, unlike an empty key.
  EXPECT_THAT(dump.annotations, ElementsAre(Pair("panic_message", "")));
  // One request per connection.
  EXPECT_EQ(Feed(&reader, {End()}), Event::kError);
}

TEST(ClientMessageReaderTest, RegistrationAndDumpWithoutException) {
  ClientMessageReader registration;
  EXPECT_EQ(Feed(&registration, {Message(MessageType::kRegister, {})}), Event::kRegistered);
  EXPECT_EQ(Feed(&registration, {Begin()}), Event::kError);

  ClientMessageReader dump;
  // Begin(0) still fills in the exception fields, so the code of 0 below shows that the reader
  // drops them when the flag is missing. The thread keeps its context all the same.
  ASSERT_EQ(Feed(&dump, {Begin(0), End()}), Event::kDumpComplete);
  ProcessSnapshot snapshot = dump.TakeDump();
  EXPECT_FALSE(snapshot.has_exception);
  EXPECT_EQ(snapshot.exception.code, 0u);
  EXPECT_EQ(snapshot.threads.at(0).context.Rsp, 0x7000u);
}

// Each row must end in kError and leave a text in error().
TEST(ClientMessageReaderTest, BrokenRequestsAreErrors) {
  using protocol::AnnotationKind;
  using protocol::MemoryKind;
  Bytes bad_magic = Begin();
  // Changing one bit is enough to spoil the magic, whatever its value.
  bad_magic[0] ^= 1;
  Bytes bad_version = Begin();
  bad_version[4] = 9;
  Bytes size_mismatch = Begin();
  // The header still claims the full payload, one byte more than the message now holds.
  size_mismatch.pop_back();
  // Header and length agree here, so it is the handler's own size check that refuses the message.
  Bytes short_begin = Message(MessageType::kDumpBegin, Bytes(100));
  Bytes remote_short = Message(MessageType::kRemoteDumpRequest, Bytes(10));
  std::vector<Bytes> full_stack = {Begin()};
  // Each chunk starts where the previous one ends, so the contiguity check passes and the total, 9
  // * 32768 = 294912 bytes, is what breaks the bound.
  for (int i = 0; i < 9; ++i) {
    full_stack.push_back(Memory(MemoryKind::kStack, 0x10000 + i * 32768u, 32768));
  }
  std::vector<Bytes> too_many = {Begin()};
  // The <= sends one annotation more than the bound allows.
  for (size_t i = 0; i <= protocol::kMaxAnnotations; ++i) {
    too_many.push_back(Annotation(AnnotationKind::kSimple, "k", "v"));
  }
  // Each row is a name and the messages of one connection. A leading plain Begin() only brings the
  // reader into a dump; the broken part follows it. In the row with a gap, the first chunk ends at
  // 0x1004 and the next starts at 0x1008.
  const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
      {"shorter than a header", {Bytes(11)}},
      {"bad magic", {bad_magic}},
      {"unknown version", {bad_version}},
      {"size not the message's", {size_mismatch}},
      {"registration with a payload", {Message(MessageType::kRegister, Bytes(1))}},
      {"memory before a begin", {Memory(MemoryKind::kStack, 0, 1)}},
      {"end before a begin", {End()}},
      {"begin of the wrong size", {short_begin}},
      {"unknown dump flags", {Begin(0x2)}},
      {"16 exception parameters", {Begin(1, 16)}},
      {"empty chunk", {Begin(), Memory(MemoryKind::kExtra, 0x1000, 0)}},
      {"chunk above the bound", {Begin(), Memory(MemoryKind::kExtra, 0x1000, 32769)}},
      {"unknown memory kind", {Begin(), Memory(static_cast<MemoryKind>(7), 0x1000, 1)}},
      {"range wrapping around", {Begin(), Memory(MemoryKind::kExtra, UINT64_MAX - 1, 4)}},
      {"stack with a gap",
       {Begin(), Memory(MemoryKind::kStack, 0x1000, 4), Memory(MemoryKind::kStack, 0x1008, 4)}},
      {"stack above its bound", full_stack},
      {"annotation without a key", {Begin(), Annotation(AnnotationKind::kSimple, "", "v")}},
      {"key above its bound",
       {Begin(), Annotation(AnnotationKind::kSimple, std::string(257, 'k'), "v")}},
      {"key longer than the text", {Begin(), Annotation(AnnotationKind::kSimple, "k", "", 5)}},
      {"value above its bound",
       {Begin(), Annotation(AnnotationKind::kList, "k", std::string(16385, 'v'))}},
      {"unknown annotation kind", {Begin(), Annotation(static_cast<AnnotationKind>(9), "k", "")}},
      {"too many annotations", too_many},
      {"end with a payload", {Begin(), Message(MessageType::kDumpEnd, Bytes(1))}},
      {"registration inside a dump", {Begin(), Message(MessageType::kRegister, {})}},
      {"remote request of the wrong size", {remote_short}},
      {"an answer's type", {Message(MessageType::kDumpAck, Bytes(20))}},
  };
  // Every row needs a fresh reader, because an error finishes a reader for good. The name tells
  // which row failed.
  for (const auto& [name, messages] : cases) {
    ClientMessageReader reader;
    EXPECT_EQ(Feed(&reader, messages), Event::kError) << name;
    EXPECT_FALSE(reader.error().empty()) << name;
  }
}

// Sends the same request twice, first with a parameter count above the bound and then with one
// inside it.
TEST(ClientMessageReaderTest, RemoteDumpRequest) {
  protocol::RemoteDumpPayload request = {};
  request.process_id = 77;
  request.crashpad_info = 0x5000;
  request.exception.code = 0xC0000409u;
  request.exception.parameter_count = 16;
  Bytes payload;
  Append(&payload, request);
  ClientMessageReader too_many;
  EXPECT_EQ(Feed(&too_many, {Message(MessageType::kRemoteDumpRequest, payload)}),
            Event::kError);

  request.exception.parameter_count = 1;
  // Append adds to the end, so without the clear the payload would hold both requests and have the
  // wrong size.
  payload.clear();
  Append(&payload, request);
  // The first reader is finished after its error, so the corrected request needs a new one.
  ClientMessageReader reader;
  ASSERT_EQ(Feed(&reader, {Message(MessageType::kRemoteDumpRequest, payload)}),
            Event::kRemoteDump);
  EXPECT_EQ(reader.remote_dump().process_id, 77u);
  EXPECT_EQ(reader.remote_dump().crashpad_info, 0x5000u);
  EXPECT_EQ(reader.remote_dump().exception.code, 0xC0000409u);
}

}  // namespace
}  // namespace crashpad
