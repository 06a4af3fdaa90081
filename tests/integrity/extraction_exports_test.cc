// ffi_ExtractAppendedFiles through the built shared library, as the host
// calls it: files written from an image built here, the messages its C
// callback receives, and the null arguments.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/temp_folder.h"
#include "tests/bridge/native_library.h"

namespace kest::testing {
namespace {

using ::kest::win32::testing::PeBuilder;
using ::testing::ElementsAre;

using ExtractFunction = void (*)(const char*, const char*,
                                 void (*)(const char*));

// The C callback has no user-data parameter, so collected messages need storage that a plain
// function can reach. It outlives each test, which is why SetUp clears it.
std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}

// Copies the text into a string, so nothing depends on the pointer after the callback returns.
void Collect(const char* message) { Messages().push_back(message); }

// Builds one archive entry: payload length in 8 bytes, name, a zero byte, payload. For
// "readme.txt" and "hello" that is 8 + 11 + 5 = 24 bytes.
std::string Entry(const std::string& name, const std::string& payload) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    // Writes the lowest byte first: 3000 is 0x0BB8, so the bytes are B8, 0B and six zeros.
    bytes.push_back(static_cast<char>(uint64_t{payload.size()} >> (8 * i)));
  }
  return bytes + name + std::string(1, '\0') + payload;
}

class ExtractionExportsTest : public win32::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    NativeLibrary::Get().Bind(extract_, "ffi_ExtractAppendedFiles");
    Messages().clear();
  }

  std::string WriteInstaller() {
    // The nine zero bytes at the end equal an entry with no name and no payload: 8 for the length
    // and 1 for the terminator.
    const std::string archive = "B*" + Entry("readme.txt", "hello") +
                                Entry("data.bin", std::string(3000, 'd')) +
                                std::string(9, '\0');
    PeBuilder builder;
    builder.AddSection(".text", std::vector<uint8_t>(0x100, 0xC3))
        .Append(std::vector<uint8_t>(archive.begin(), archive.end()));
    // Kept because the expected messages contain offsets counted from this point.
    image_end_ = builder.ImageEnd();
    const std::vector<uint8_t> bytes = builder.Build();
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned.
    std::ofstream(folder_.Child("setup.exe"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return folder_.Child("setup.exe");
  }

  // A missing file reads as an empty string, which fails the comparisons with the expected
  // contents.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ExtractFunction extract_ = nullptr;
  uint32_t image_end_ = 0;
};

TEST_F(ExtractionExportsTest, ExtractsAndReportsThroughTheCallback) {
  const std::string installer = WriteInstaller();
  extract_(installer.c_str(), folder_.path().c_str(), &Collect);
  // The entries start after the two bytes "B*".
  const std::string start = std::to_string(image_end_ + 2);
  // ElementsAre fixes the order too: data.bin comes first although it was stored last. The
  // dimensions are payload size and file offset. The payload of readme.txt lies 2 + 8 + 11 = 21
  // bytes past the image end, that of data.bin 21 + 5 + 8 + 9 = 43.
  EXPECT_THAT(
      Messages(),
      ElementsAre(
          "ExtractAppendedArchive: PE Size: " + std::to_string(image_end_),
          "GetAppendedFiles: starting offset: " + start,
          "ExtractAppendedArchive: Creating file: " + folder_.path() +
              "\\data.bin",
          "ExtractAppendedArchive: File dimensions: (3000, " +
              std::to_string(image_end_ + 2 + 8 + 11 + 5 + 8 + 9) + ")",
          "ExtractAppendedArchive: Creating file: " + folder_.path() +
              "\\readme.txt",
          "ExtractAppendedArchive: File dimensions: (5, " +
              std::to_string(image_end_ + 2 + 8 + 11) + ")"));
  EXPECT_EQ(Read(folder_.Child("readme.txt")), "hello");
  EXPECT_EQ(Read(folder_.Child("data.bin")), std::string(3000, 'd'));
}

TEST_F(ExtractionExportsTest, NullArguments) {
  const std::string installer = WriteInstaller();
  extract_(installer.c_str(), nullptr, &Collect);
  EXPECT_THAT(Messages(),
              ElementsAre("ExtractAppendedArchive: Output directory is empty"));
  // Messages accumulate across calls, so the list is emptied before the next exact comparison.
  Messages().clear();
  extract_(nullptr, folder_.path().c_str(), &Collect);
  EXPECT_THAT(
      Messages(),
      ElementsAre("ExtractAppendedArchive: Failed to create PE handle3",
                  "ExtractAppendedArchive: Malformed executable targeted"));
  extract_(installer.c_str(), folder_.path().c_str(), nullptr);
  // No message can be collected without a callback, so the folder is checked instead.
  EXPECT_FALSE(std::filesystem::exists(folder_.Child("readme.txt")));
}

}  // namespace
}  // namespace kest::testing
