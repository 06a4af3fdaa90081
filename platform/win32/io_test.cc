// C runtime descriptors over file handles: ownership passes to the
// descriptor, and streams over it read and write the file.
#include "platform/win32/io.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"

namespace {

// Checks the passage from a Win32 file handle through a C runtime descriptor to a C stream, and
// who has to close what at each stage. The tests work on one file, "f", in the temporary folder:
// Open makes handles to it, and Content reads it back with a standard stream that uses none of the
// calls under test. After a successful conversion only the stream is closed; after a refused one
// the handle still has to be.
class OsfHandleTest : public kest::win32::testing::TempFolderTest {
 protected:
  HANDLE Open(DWORD access, DWORD disposition) {
    return CreateFileW(folder_.WideChild("f").c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::string Content() {
    std::ifstream in(folder_.Child("f"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(OsfHandleTest, StreamRoundTripAndOwnership) {
  const HANDLE writer = Open(GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(writer),
                                 _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  // The descriptor owns the file now; the handle is gone.
  EXPECT_FALSE(CloseHandle(writer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  FILE* out = _fdopen(fd, "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_GE(std::fputs("line one\n", out), 0);
  // Closing the stream writes out its buffer and closes the descriptor, so the content can be
  // checked only after this.
  EXPECT_EQ(std::fclose(out), 0);
  EXPECT_EQ(Content(), "line one\n");

  // OPEN_ALWAYS keeps the existing line; CREATE_ALWAYS would empty the file and hide a failing
  // append.
  const HANDLE appender = Open(FILE_APPEND_DATA, OPEN_ALWAYS);
  const int append_fd = _open_osfhandle(
      reinterpret_cast<std::intptr_t>(appender), _O_APPEND);
  ASSERT_GE(append_fd, 0);
  FILE* append = _fdopen(append_fd, "a");
  ASSERT_NE(append, nullptr);
  EXPECT_GE(std::fputs("two\n", append), 0);
  EXPECT_EQ(std::fclose(append), 0);

  const HANDLE reader = Open(GENERIC_READ, OPEN_EXISTING);
  const int read_fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(reader), _O_RDONLY);
  ASSERT_GE(read_fd, 0);
  FILE* in = _fdopen(read_fd, "r");
  ASSERT_NE(in, nullptr);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof(line), in), nullptr);
  EXPECT_STREQ(line, "line one\n");
  // Finding the second line after the first shows that the append went to the end.
  ASSERT_NE(std::fgets(line, sizeof(line), in), nullptr);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(std::fclose(in), 0);
}

// A refused conversion leaves the handle to its owner.
TEST_F(OsfHandleTest, FailuresKeepTheHandle) {
  const HANDLE file = Open(GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  errno = 0;
  // 0x10000 is outside the known flags. Flags are checked before the handle is looked up, so the
  // handle stays open and the CloseHandle below succeeds.
  EXPECT_EQ(_open_osfhandle(reinterpret_cast<std::intptr_t>(file), 0x10000),
            -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(CloseHandle(file));

  errno = 0;
  // The flags are valid this time, so the error comes from the handle, which was closed just
  // above.
  EXPECT_EQ(_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY),
            -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(_fdopen(-1, "r"), nullptr);
  EXPECT_EQ(_close(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
