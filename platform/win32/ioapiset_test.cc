// Retrieval pointers of real files: empty, written, sparse with many runs,
// and the request's argument checks.
#include "platform/win32/ioapiset.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"

namespace {

// One call's outcome captured together, so that later calls in a test cannot disturb the last
// error before it is checked.
struct Result {
  BOOL ok;
  DWORD error;
  DWORD bytes;
};

class RetrievalPointersTest : public kest::win32::testing::TempFolderTest {
 protected:
  // A null file_ means the test ended before opening anything, so there is nothing to close.
  void TearDown() override {
    if (file_ != nullptr) {
      EXPECT_TRUE(CloseHandle(file_));
    }
  }

  // Opens `name` as a file-status query does: access 0, backup semantics.
  void OpenForQuery(const std::string& name) {
    file_ = CreateFileW(folder_.WideChild(name).c_str(), 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  }

  // Seeds the byte count and the last error with 0xDEAD, so a value the call leaves unwritten
  // shows up in the checks. After a success the error field has no meaning.
  Result Query(std::int64_t vcn, void* out, DWORD out_size) {
    STARTING_VCN_INPUT_BUFFER in{};
    in.StartingVcn.QuadPart = vcn;
    DWORD bytes = 0xDEAD;
    SetLastError(0xDEAD);
    const BOOL ok = DeviceIoControl(file_, FSCTL_GET_RETRIEVAL_POINTERS, &in,
                                    sizeof(in), out, out_size, &bytes, nullptr);
    return Result{ok, GetLastError(), bytes};
  }

  // Writes `blocks` 4 KiB blocks at every other block (holes between).
  void WriteSparse(const std::string& name, int blocks) {
    const int fd = ::open(folder_.Child(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    for (int i = 0; i < blocks; ++i) {
      // With three blocks the offsets are 0, 8192 and 16384: clusters 0, 2 and 4 hold data, 1 and
      // 3 are holes. The fsync below makes a file system that allocates lazily give the blocks
      // their places before the query.
      ASSERT_EQ(::pwrite(fd, block.data(), block.size(), i * 2 * 4096),
                4096);
    }
    ::fsync(fd);
    ::close(fd);
  }

  // Skips the test where the folder's file system keeps no extent map.
  bool ExtentMapMissing(const Result& result) {
    // Only reports the condition. GTEST_SKIP returns from the function it stands in, so each test
    // has to invoke it in its own body.
    return !result.ok && result.error == ERROR_INVALID_FUNCTION;
  }

  // Null until OpenForQuery runs; TearDown closes it.
  HANDLE file_ = nullptr;
};

TEST_F(RetrievalPointersTest, EmptyFileHasNoExtents) {
  std::ofstream(folder_.Child("empty")).close();
  OpenForQuery("empty");
  RETRIEVAL_POINTERS_BUFFER out{};
  const Result result = Query(0, &out, sizeof(out));
  if (ExtentMapMissing(result)) GTEST_SKIP() << "no extent map here";
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, ERROR_HANDLE_EOF);
  // Zero rather than 0xDEAD proves that the count is written on this failure too.
  EXPECT_EQ(result.bytes, 0u);
}

TEST_F(RetrievalPointersTest, WrittenFileHasAFirstCluster) {
  // About 25 blocks of 4 KiB, too much to be kept inline. The temporary stream closes at the end
  // of the statement, so the data is written out before the query.
  std::ofstream(folder_.Child("data")) << std::string(100000, 'x');
  OpenForQuery("data");
  RETRIEVAL_POINTERS_BUFFER out{};
  const Result result = Query(0, &out, sizeof(out));
  if (ExtentMapMissing(result)) GTEST_SKIP() << "no extent map here";
  // The file system may have split the file into several extents while the buffer holds one, so
  // both outcomes are valid, and both fill the first run.
  ASSERT_TRUE(result.ok || result.error == ERROR_MORE_DATA) << result.error;
  EXPECT_EQ(result.bytes, sizeof(out));
  EXPECT_EQ(out.ExtentCount, 1u);
  EXPECT_EQ(out.StartingVcn.QuadPart, 0);
  EXPECT_GT(out.Extents[0].NextVcn.QuadPart, 0);
  EXPECT_GT(out.Extents[0].Lcn.QuadPart, 0);
}

TEST_F(RetrievalPointersTest, SparseFileListsHolesAndReportsMoreData) {
  struct statfs volume;
  ASSERT_EQ(::statfs(folder_.path().c_str(), &volume), 0);
  // The expected runs count file system blocks; with larger blocks the 4 KiB gaps would not come
  // out as one-cluster holes.
  if (volume.f_bsize != 4096) GTEST_SKIP() << "blocks are not 4 KiB here";
  WriteSparse("sparse", 3);
  OpenForQuery("sparse");
  RETRIEVAL_POINTERS_BUFFER one{};
  const Result first = Query(0, &one, sizeof(one));
  if (ExtentMapMissing(first)) GTEST_SKIP() << "no extent map here";
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.error, ERROR_MORE_DATA);
  EXPECT_EQ(first.bytes, sizeof(one));
  EXPECT_EQ(one.ExtentCount, 1u);

  // Room for eight runs: data, hole, data, hole, data (4 KiB blocks assumed).
  std::vector<std::uint8_t> storage(16 + 8 * 16);
  // The structure declares a single run, so a larger byte buffer stands behind it: a 16-byte
  // header, then 16 bytes for each run.
  auto* all = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(storage.data());
  const Result full = Query(0, all, static_cast<DWORD>(storage.size()));
  ASSERT_TRUE(full.ok) << full.error;
  ASSERT_EQ(all->ExtentCount, 5u);
  // 96 of the 144 bytes offered: the count covers only the runs filled in.
  EXPECT_EQ(full.bytes, 16u + 5 * 16);
  const auto* runs = reinterpret_cast<const std::int64_t*>(storage.data() + 16);
  for (int i = 0; i < 5; ++i) {
    // Every run is one cluster long, so the cluster after run i is i + 1, giving 1 to 5.
    EXPECT_EQ(runs[2 * i], i + 1) << i;  // NextVcn
    if (i % 2 == 1) {
      EXPECT_EQ(runs[2 * i + 1], -1) << i;  // a hole
    } else {
      EXPECT_GT(runs[2 * i + 1], 0) << i;
    }
  }

  // From inside the second hole: the runs from there on.
  const Result later = Query(3, all, static_cast<DWORD>(storage.size()));
  ASSERT_TRUE(later.ok) << later.error;
  // Cluster 3 is the second hole, which leaves that hole and the data in cluster 4. The file ends
  // at cluster 5, so a query from there finds nothing.
  EXPECT_EQ(all->StartingVcn.QuadPart, 3);
  EXPECT_EQ(all->ExtentCount, 2u);
  EXPECT_EQ(Query(5, all, static_cast<DWORD>(storage.size())).error,
            ERROR_HANDLE_EOF);
}

TEST_F(RetrievalPointersTest, ArgumentChecks) {
  std::ofstream(folder_.Child("f")) << "x";
  OpenForQuery("f");
  RETRIEVAL_POINTERS_BUFFER out{};
  // One byte short of the header plus a single run.
  EXPECT_EQ(Query(0, &out, sizeof(out) - 1).error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Query(-1, &out, sizeof(out)).error, ERROR_INVALID_PARAMETER);

  // The remaining cases call DeviceIoControl directly, because Query fixes the control code, the
  // input size and the handle.
  DWORD bytes = 0;
  STARTING_VCN_INPUT_BUFFER in{};
  EXPECT_FALSE(DeviceIoControl(file_, 0x00090000, &in, sizeof(in), &out,
                               sizeof(out), &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // Four bytes cannot hold the 64-bit starting cluster.
  EXPECT_FALSE(DeviceIoControl(file_, FSCTL_GET_RETRIEVAL_POINTERS, &in, 4,
                               &out, sizeof(out), &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DeviceIoControl(reinterpret_cast<HANDLE>(0x7777770),
                               FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof(in),
                               &out, sizeof(out), &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
