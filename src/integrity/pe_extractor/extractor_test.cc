// PEExtractor over PE images with archives appended, built in a temporary
// folder: the messages in order, the files written, and hostile archives
// (names that leave the folder, truncation, huge sizes, long names, links).
#include "integrity/pe_extractor/extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "integrity/pe_extractor/entry_name.h"
#include "integrity/pe_extractor/parser.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/temp_folder.h"

namespace vostra::desktop::win32 {
namespace {

using kest::win32::testing::PeBuilder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One archive entry's bytes: 64-bit size, name, NUL, payload.
std::string Entry(const std::string& name, const std::string& payload,
                  uint64_t size) {
  // `size` is separate from `payload` so that a test can declare a length the payload does not
  // have.
  std::string bytes;
  // Lowest byte first, the order in which the extractor reads it: a size of 3 becomes 03 and seven
  // zeros.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(size >> (8 * i)));
  return bytes + name + std::string(1, '\0') + payload;
}
// The well-formed case, where the declared size is the payload's real length.
std::string Entry(const std::string& name, const std::string& payload) {
  return Entry(name, payload, payload.size());
}
// Eight zero bytes for a size of 0 and one for the NUL of an empty name, the same bytes as
// Entry("", "").
const std::string kEndMarker(9, '\0');

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Keeps the output folder as a child of the temporary folder, with the executables beside it, so a
// file that left "out" would land where a test can look for it. builder_ holds the image written
// last, and the message helpers take their offsets from it. Call WriteExecutable before
// SizeMessage or StartMessage, or they describe an earlier image.
class ExtractorTest : public kest::win32::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    out_ = folder_.Child("out");
    std::filesystem::create_directory(out_);
  }

  // An image with one section and `archive` behind it.
  std::string WriteExecutable(const std::string& archive,
                              const std::string& name = "setup.exe") {
    // A fresh builder, so that a second call in one test does not add to the sections and archive
    // of the first.
    builder_ = PeBuilder();
    builder_.AddSection(".text", std::vector<uint8_t>(0x280, 0x90));
    builder_.Append(Bytes(archive));
    const std::vector<uint8_t> bytes = builder_.Build();
    std::ofstream(folder_.Child(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return folder_.Child(name);
  }

  // Runs one extractor from start to end and returns its messages in order. The extractor is
  // local, so its handle on the executable is closed before the caller looks at the results.
  std::vector<std::string> Extract(const std::string& executable,
                                   const std::string& output) {
    std::vector<std::string> messages;
    PEExtractor extractor(executable, [&](std::string message) {
      messages.push_back(std::move(message));
    });
    extractor.ExtractAppendedArchive(output);
    return messages;
  }

  // A file that cannot be opened also reads as an empty string, so tests for a missing file ask
  // the file system instead.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string SizeMessage() const {
    return absl::StrCat("ExtractAppendedArchive: PE Size: ",
                        builder_.ImageEnd());
  }
  // The listing starts behind the two bytes of the magic.
  std::string StartMessage() const {
    return absl::StrCat("GetAppendedFiles: starting offset: ",
                        builder_.ImageEnd() + 2);
  }
  // Keeps the backslash with which the extractor joins folder and name, although the tests read
  // the same file with a forward slash.
  std::string CreatingMessage(const std::string& name) const {
    return absl::StrCat("ExtractAppendedArchive: Creating file: ", out_, "\\",
                        name);
  }

  PeBuilder builder_;
  std::string out_;
};

TEST_F(ExtractorTest, WritesEntriesInNameOrderWithTheirMessages) {
  // "b.txt" comes first in the archive but second in the map, so the copies have to seek backwards
  // between entries.
  const std::string exe = WriteExecutable(
      "B*" + Entry("b.txt", "bee") + Entry("a.txt", "ay") + kEndMarker);
  // Counted from the image's end: 2 for the magic, 8 for the size, 6 for "b.txt" and its NUL, 3
  // for "bee", then 8 and 6 again for the header of "a.txt".
  const uint64_t a_offset = builder_.ImageEnd() + 2 + 8 + 6 + 3 + 8 + 6;
  const uint64_t b_offset = builder_.ImageEnd() + 2 + 8 + 6;
  EXPECT_THAT(
      Extract(exe, out_),
      ElementsAre(SizeMessage(), StartMessage(), CreatingMessage("a.txt"),
                  absl::StrCat("ExtractAppendedArchive: File dimensions: (2, ",
                               a_offset, ")"),
                  CreatingMessage("b.txt"),
                  absl::StrCat("ExtractAppendedArchive: File dimensions: (3, ",
                               b_offset, ")")));
  EXPECT_EQ(Read(out_ + "/a.txt"), "ay");
  EXPECT_EQ(Read(out_ + "/b.txt"), "bee");
}

TEST_F(ExtractorTest, PayloadsAroundOneChunkAndEmptyFiles) {
  // Exactly one chunk: the copy must end after it without asking for another.
  const std::string exact(1024, 'x');
  std::string longer(1025, 'y');
  // The different last byte travels alone in the second chunk, so a lost or repeated chunk shows
  // in the comparison.
  longer.back() = 'z';
  // The entry of this name has no payload, so nothing is written over the old text; creating the
  // file has to remove it.
  std::ofstream(out_ + "/empty.txt") << "old contents";
  const std::string exe =
      WriteExecutable("B*" + Entry("exact.bin", exact) +
                      Entry("longer.bin", longer) + Entry("empty.txt", "") +
                      kEndMarker);
  const std::vector<std::string> messages = Extract(exe, out_);
  // Two messages come from the size and the start of the listing, and two from each of the three
  // entries.
  EXPECT_EQ(messages.size(), 2u + 3 * 2);  // no failure messages
  EXPECT_EQ(Read(out_ + "/exact.bin"), exact);
  EXPECT_EQ(Read(out_ + "/longer.bin"), longer);
  EXPECT_EQ(Read(out_ + "/empty.txt"), "");  // truncated
}

TEST_F(ExtractorTest, FailuresBeforeTheListing) {
  // An archive of nothing but the end marker is valid: it is listed without a complaint and
  // creates no file.
  const std::string only_marker = WriteExecutable("B*" + kEndMarker, "marker.exe");
  EXPECT_THAT(Extract(only_marker, out_),
              ElementsAre(SizeMessage(), StartMessage()));

  // Three ways to miss the magic: nothing behind the image, two other bytes, and a first byte that
  // matches with no second one.
  for (const std::string& tail : {std::string(), std::string("PK\3\4"),
                                  std::string("B")}) {
    SCOPED_TRACE(tail);
    const std::string exe = WriteExecutable(tail);
    EXPECT_THAT(Extract(exe, out_),
                ElementsAre(SizeMessage(),
                            "ExtractAppendedArchive: No appended files found",
                            "ExtractAppendedArchive: Malformed executable "
                            "targeted"));
  }
  // The 2 at the end of the message is the Win32 error for a file that was not found, appended
  // without a space.
  EXPECT_THAT(
      Extract(folder_.Child("missing.exe"), out_),
      ElementsAre("ExtractAppendedArchive: Failed to create PE handle2",
                  "ExtractAppendedArchive: Malformed executable targeted"));

  // Not a PE file: the image size is 0 and the magic is looked for at the
  // start of the file, where it is not.
  const std::string text = folder_.Child("text.exe");
  // With an image size of 0 the seek goes to the start of the file. This text begins with "B*", so
  // the check passes there and the listing starts at offset 2, where it meets the end marker.
  std::ofstream(text) << "B*" << kEndMarker;
  EXPECT_THAT(Extract(text, out_),
              ElementsAre("ExtractAppendedArchive: PE Size: 0",
                          "GetAppendedFiles: starting offset: 2"));
  EXPECT_EQ(GetImageSize(text), 0u);

  // An empty output folder is refused before anything is opened.
  EXPECT_THAT(Extract(only_marker, ""),
              ElementsAre("ExtractAppendedArchive: Output directory is empty"));
}

// Pins the rule that table order, not position in the file, decides where the image ends.
TEST_F(ExtractorTest, ImageSizeComesFromTheLastSectionRow) {
  PeBuilder builder(/*pe32_plus=*/true);
  builder.AddSection(".text", std::vector<uint8_t>(0x300, 1))
      .AddSection(".data", std::vector<uint8_t>(0x10, 2));
  std::vector<uint8_t> bytes = builder.Build();
  // The last row points at the first section's raw data: its end counts,
  // not the highest end in the table.
  const uint32_t last_row = builder.SectionTableOffset() + 40;
  // PointerToRawData lies 20 bytes into a 40-byte section row. The 0x10 bytes of ".data" take up
  // one raw block of 0x200, so the expected end is 0x400 although ".text" reaches further.
  kest::win32::testing::PutLe32(&bytes, last_row + 20, 0x200);
  const std::string exe = folder_.Child("rows.exe");
  std::ofstream(exe, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(GetImageSize(exe), 0x400u);  // 0x200 + one 0x200 raw block
  const std::string plain = WriteExecutable("");
  EXPECT_EQ(GetImageSize(plain), builder_.ImageEnd());
}

TEST_F(ExtractorTest, ImageWithoutSectionsHasNoSize) {
  // "B*" does follow the headers here, but a size of 0 sends the check to the first bytes of the
  // image, which are not the magic.
  const std::vector<uint8_t> bytes = PeBuilder().Append(Bytes("B*")).Build();
  const std::string exe = folder_.Child("bare.exe");
  std::ofstream(exe, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(GetImageSize(exe), 0u);
  EXPECT_THAT(Extract(exe, out_),
              ElementsAre("ExtractAppendedArchive: PE Size: 0",
                          "ExtractAppendedArchive: No appended files found",
                          "ExtractAppendedArchive: Malformed executable "
                          "targeted"));
}

// The second "a.txt" stops the listing, so "b.txt" behind it is never reached, while the two
// entries before it are still written.
TEST_F(ExtractorTest, DuplicateNameEndsTheListing) {
  const std::string exe = WriteExecutable(
      "B*" + Entry("a.txt", "1") + Entry("c.txt", "3") + Entry("a.txt", "2") +
      Entry("b.txt", "never listed") + kEndMarker);
  const std::vector<std::string> messages = Extract(exe, out_);
  // The first two messages are the image size and the starting offset, so index 2 is the first one
  // about an entry.
  EXPECT_EQ(messages[2], "GetAppendedFiles: File embedded multiple times: a.txt");
  // The first payload wins, because the duplicate is found before the map is changed.
  EXPECT_EQ(Read(out_ + "/a.txt"), "1");
  EXPECT_EQ(Read(out_ + "/c.txt"), "3");
  EXPECT_FALSE(std::filesystem::exists(out_ + "/b.txt"));
}

TEST_F(ExtractorTest, NamesThatLeaveTheFolderAreRefused) {
  // Covers parent folders with either separator, rooted paths, a drive prefix, a path that climbs
  // out after going down, names of dots and spaces, and a colon inside a name.
  const std::vector<std::string> refused = {
      "../up.txt",  "..\\up.txt", "/abs.txt",  "\\abs.txt", "C:drive.txt",
      "sub/../../up.txt", "...", ".. ", "stream.txt:hidden"};
  std::string archive = "B*";
  for (const std::string& name : refused) archive += Entry(name, "bad");
  archive += Entry("good.txt", "fine") + kEndMarker;
  const std::vector<std::string> messages =
      Extract(WriteExecutable(archive), out_);
  // Built after WriteExecutable has run, since both helpers read the image end from builder_.
  std::vector<std::string> expected = {SizeMessage(), StartMessage()};
  // Name order: the refusals and the good entry interleave by their bytes.
  std::vector<std::string> names = refused;
  names.push_back("good.txt");
  // std::string compares its bytes as unsigned, as the map's keys do, so this sort gives the order
  // in which the extractor visits the names.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "good.txt") {
      expected.push_back(CreatingMessage(name));
      // The payload "fine" is the last thing before the end marker, so its offset is the archive's
      // end less the 9 marker bytes and the 4 payload bytes.
      expected.push_back(absl::StrCat(
          "ExtractAppendedArchive: File dimensions: (4, ",
          builder_.ImageEnd() + archive.size() - kEndMarker.size() - 4, ")"));
    } else {
      expected.push_back(
          "ExtractAppendedArchive: Refusing file name outside the output "
          "directory: " + name);
    }
  }
  EXPECT_THAT(messages, ElementsAreArray(expected));
  EXPECT_EQ(Read(out_ + "/good.txt"), "fine");
  // "../up.txt" would land here, one level above the output folder.
  EXPECT_FALSE(std::filesystem::exists(folder_.Child("up.txt")));
  // Counting the folder's entries also catches a refused name that was written inside it in some
  // altered form.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_),
                          std::filesystem::directory_iterator()),
            1);
  // The check must not be too strict: subfolders, a leading dot and several dots stay allowed.
  for (const char* name : {"a.txt", "sub\\a.txt", "sub/a.txt", ".hidden",
                           "a.b.c"}) {
    EXPECT_TRUE(IsContainedEntryName(name)) << name;
  }
  EXPECT_FALSE(IsContainedEntryName(""));
}

// The link sits in the output folder under an entry's name and points outside. The payload is not
// empty, so the copy attempts a write, and that is where the failed open shows.
TEST_F(ExtractorTest, ExistingLinkIsNotFollowed) {
  const std::string outside = folder_.Child("outside.txt");
  std::ofstream(outside) << "keep";
  ASSERT_EQ(symlink(outside.c_str(), (out_ + "/link.txt").c_str()), 0);
  const std::vector<std::string> messages = Extract(
      WriteExecutable("B*" + Entry("link.txt", "overwritten") + kEndMarker),
      out_);
  // The last message comes from the extractor, after the copy has returned fewer bytes than the
  // entry's size.
  EXPECT_EQ(messages.back(), "ExtractAppendedArchive: File copy failed for link.txt");
  // The link's target keeps its text, so it was neither truncated nor written.
  EXPECT_EQ(Read(outside), "keep");
}

TEST_F(ExtractorTest, MalformedArchivesEndTheListing) {
  // Placed before each broken tail to show that entries already listed are still extracted.
  const std::string good = Entry("a.txt", "kept");
  struct Case {
    const char* what;
    std::string tail;     // after the good entry
    std::string message;  // that ends the listing
  };
  // The name without its NUL is cut to 11 bytes, 8 of size and "b.t". The payload past the end
  // declares 6 bytes but has 5. The huge sizes aim at the arithmetic: 2^31 is negative as a 32-bit
  // LONG, 2^63 is negative as a signed 64-bit distance, and 2^64 - 1 would wrap if it were added
  // to the offset.
  const Case cases[] = {
      {"end of file at an entry", "",
       "GetAppendedFiles: Archive ends before its end marker"},
      {"size cut short", std::string("\5\0\0", 3),
       "GetAppendedFiles: Archive ends before its end marker"},
      {"name without its NUL at the end", Entry("b.txt", "", 1).substr(0, 11),
       "GetAppendedFiles: Archive ends before its end marker"},
      {"payload past the end", Entry("b.txt", "short", 6),
       "GetAppendedFiles: File size exceeds the archive: b.txt"},
      {"size of 2^63", Entry("b.txt", "x", uint64_t{1} << 63) + kEndMarker,
       "GetAppendedFiles: File size exceeds the archive: b.txt"},
      {"size of 2^64 - 1", Entry("b.txt", "x", ~uint64_t{0}) + kEndMarker,
       "GetAppendedFiles: File size exceeds the archive: b.txt"},
      {"size of 2^31", Entry("b.txt", "x", uint64_t{1} << 31) + kEndMarker,
       "GetAppendedFiles: File size exceeds the archive: b.txt"},
      {"name of 260 bytes", Entry(std::string(260, 'n'), "x") + kEndMarker,
       "GetAppendedFiles: File name without its end within 260 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with an empty folder, so the count below sees this case's files alone.
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const std::vector<std::string> messages =
        Extract(WriteExecutable("B*" + good + c.tail), out_);
    // Stops the test before messages[2] would be read out of range.
    ASSERT_GE(messages.size(), 3u);
    // The listing finishes before the first file is created, so its closing message precedes the
    // messages about "a.txt".
    EXPECT_EQ(messages[2], c.message);
    EXPECT_EQ(Read(out_ + "/a.txt"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_),
                            std::filesystem::directory_iterator()),
              1);
  }
  // A name of 259 bytes is the longest that fits.
  const std::string longest(259, 'n');
  std::filesystem::remove_all(out_);
  std::filesystem::create_directory(out_);
  const std::vector<std::string> messages = Extract(
      WriteExecutable("B*" + Entry(longest, "x") + kEndMarker), out_);
  // Index 2 is now the message about creating the file, which shows that the listing accepted the
  // name.
  EXPECT_THAT(messages[2], HasSubstr(longest));
}

// A payload of 2^31 bytes and more, in a sparse file: the listing seeks past
// it with the full distance and finds the entry behind it.
TEST_F(ExtractorTest, ListingSeeksPastPayloadsOf2GiB) {
  // Above 2^31, so the low half of the distance is negative when taken as a LONG.
  const uint64_t big = (uint64_t{1} << 31) + 5;
  // Declares the big size with no payload bytes; the write further down places the next entry
  // where that payload would end.
  const std::string head = "B*" + Entry("big.bin", "", big);
  const std::string exe = WriteExecutable(head);
  const uint64_t payload = builder_.ImageEnd() + head.size();
  const std::string tail = Entry("small.txt", "tail") + kEndMarker;
  const int fd = ::open(exe.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Writing this far behind the end leaves a hole that reads as zeros, so the payload need not be
  // written out.
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), payload + big),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);

  // Widens byte by byte, which is correct for an ASCII path.
  const std::u16string wide(exe.begin(), exe.end());
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const uint64_t first = builder_.ImageEnd() + 2;
  // GetAppendedFiles does not seek to its offset, so the caller has to place the file pointer
  // there.
  ASSERT_NE(SetFilePointer(file, static_cast<LONG>(first), nullptr, FILE_BEGIN),
            INVALID_SET_FILE_POINTER);
  std::vector<std::string> messages;
  // Calls the listing directly, so that the big payload is never copied out.
  const AppendedFiles files = PEExtractor::GetAppendedFiles(
      file, first, [&](std::string m) { messages.push_back(std::move(m)); });
  CloseHandle(file);
  // The one message is the starting offset; any failure would add another.
  EXPECT_EQ(messages.size(), 1u);
  // The two files and the end marker.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("big.bin").size, big);
  EXPECT_EQ(files.at("big.bin").offset, payload);
  // Behind the big payload come 8 size bytes and the 10 bytes of "small.txt" with its NUL.
  EXPECT_EQ(files.at("small.txt").offset, payload + big + 8 + 10);
  EXPECT_EQ(files.at("").size, 0u);
}

}  // namespace
}  // namespace vostra::desktop::win32
