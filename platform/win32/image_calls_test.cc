// The calls over PE files and paths, against image files built by the tests
// in a temporary folder: ImageLoad, data-file modules and their resources,
// CreateFileA and file sizes, final paths, device paths under GLOBALROOT and
// process images mapped by the test hook.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/imagehlp.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/process_token.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/psapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/process_image_map.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winuser.h"

namespace {

using kest::win32::testing::PeBuilder;
using kest::win32::testing::PutLe32;

// Drives the image, resource and file calls against small PE files and checks both their results
// and their last-error values. The fixture writes builder output into a temporary folder, and the
// tests reach it by different routes: ImageLoad, a data-file module, a file handle, a device path
// or a mapped process image. Paths are widened on the way in and narrowed for comparison, which
// works for ASCII only. An error code has to be read straight after the failing call, before
// another call can replace it.
constexpr WORD kManifestId = 22756;

// No terminator is added, so a resource's size is its visible length: "<assembly/>" gives 11
// bytes.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Widens char by char without decoding UTF-8, so it holds only for ASCII text.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string Narrow(const std::u16string& wide) {
  return std::string(wide.begin(), wide.end());  // ASCII paths only
}

// readlink writes no terminator, so the returned length marks the end of the path; a failure (-1)
// gives an empty string.
std::string SelfPath() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self));
  return std::string(self, length > 0 ? length : 0);
}

class ImageCallsTest : public kest::win32::testing::TempFolderTest {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before the path is returned.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_.Child(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return folder_.Child(name);
  }

  // A 64-bit image with a .text section, two manifest resources (type 24, ids 22756 and 1) and
  // text appended after the image. The tests rely on these ids, on the resource lengths and on
  // .rsrc being the second section.
  PeBuilder Fixture() {
    PeBuilder builder(/*pe32_plus=*/true);
    builder.AddSection(".text", std::vector<uint8_t>(0x300, 0xCC))
        .AddResource(24, kManifestId, Bytes("<Manifest version=\"1\"/>"))
        .AddResource(24, 1, Bytes("<assembly/>"))
        .Append(Bytes("B*appended"));
    return builder;
  }
};

TEST_F(ImageCallsTest, ImageLoadMapsHeadersAndSections) {
  const PeBuilder builder = Fixture();
  Write("game.exe", builder.Build());
  struct Case {
    std::string name, folder;
  };
  // The first two rows must join to the same path with or without a trailing separator. In the
  // third the name already holds separators, so the folder is not put in front of it.
  const Case cases[] = {
      {"game.exe", folder_.path()},          // name and folder
      {"game.exe", folder_.path() + "/"},    // folder with its separator
      {folder_.Child("game.exe"), folder_.Child("game.exe")},  // no split
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.folder);
    PLOADED_IMAGE image = ImageLoad(c.name.c_str(), c.folder.c_str());
    ASSERT_NE(image, nullptr) << GetLastError();
    // The bytes 'P', 'E', 0, 0 read as a little-endian number; 0x8664 below is the x64 machine
    // type.
    EXPECT_EQ(image->FileHeader->Signature, 0x00004550u);
    EXPECT_EQ(image->FileHeader->FileHeader.Machine, 0x8664);
    EXPECT_EQ(image->MappedAddress[0], 'M');
    ASSERT_EQ(image->NumberOfSections, 2u);
    // Name is a fixed field of eight bytes. Reading it as a C string works here because ".rsrc"
    // takes five and leaves zeros after it; a name of eight characters would have no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image->Sections[1].Name)),
              ".rsrc");
    const IMAGE_SECTION_HEADER& last = image->Sections[1];
    // File offset plus raw size gives the end of the last section, the place from which a reader
    // would look for appended data.
    EXPECT_EQ(last.PointerToRawData + last.SizeOfRawData, builder.ImageEnd());
    EXPECT_TRUE(ImageUnload(image));
    // The first unload took the record out of the table, so the same pointer is now unknown. Only
    // its value is compared, and the freed image is not read.
    EXPECT_FALSE(ImageUnload(image));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(ImageCallsTest, ImageLoadFailures) {
  Write("empty.exe", {});
  // Starts with the DOS magic but is too short to hold the headers, so a check of the first two
  // bytes alone would not be enough.
  Write("text.exe", Bytes("MZ but nothing more"));
  struct Case {
    std::string name;
    DWORD error;
  };
  const Case cases[] = {
      {folder_.Child("missing.exe"), ERROR_FILE_NOT_FOUND},
      {folder_.Child("empty.exe"), ERROR_BAD_EXE_FORMAT},
      {folder_.Child("text.exe"), ERROR_BAD_EXE_FORMAT},
      {SelfPath(), ERROR_BAD_EXE_FORMAT},  // an ELF program
      {folder_.path(), ERROR_ACCESS_DENIED},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    // With a null folder the name is the only candidate, so the error comes from that single open.
    EXPECT_EQ(ImageLoad(c.name.c_str(), nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(ImageCallsTest, DataFileModuleResources) {
  const std::u16string path = Wide(Write("game.exe", Fixture().Build()));
  const HMODULE module =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << GetLastError();
  // The low bit tells a data-file module from one mapped to run, whose handle is an aligned base
  // address. The value must therefore not be used as a pointer as it stands.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(module) & 1, 1u);

  const HRSRC manifest =
      FindResourceA(module, MAKEINTRESOURCEA(kManifestId), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  const DWORD size = SizeofResource(module, manifest);
  const HGLOBAL loaded = LoadResource(module, manifest);
  ASSERT_NE(loaded, nullptr);
  const char* text = static_cast<const char*>(LockResource(loaded));
  // Resource data has no terminator, so the size from SizeofResource has to bound the string.
  EXPECT_EQ(std::string(text, size), "<Manifest version=\"1\"/>");
  // "#1" and "#24" are the text forms of integer ids and must find what MAKEINTRESOURCEA(1) and
  // RT_MANIFEST find.
  const HRSRC by_text = FindResourceA(module, "#1", "#24");
  ASSERT_NE(by_text, nullptr);
  EXPECT_EQ(SizeofResource(module, by_text), 11u);

  struct Case {
    LPCSTR name, type;
    DWORD error;
  };
  // The first row has a type that exists but no such name in it, the second a type the image
  // lacks, and each has its own error code. The third passes no name at all.
  const Case cases[] = {
      {MAKEINTRESOURCEA(2), RT_MANIFEST, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(1), RT_RCDATA, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {nullptr, RT_MANIFEST, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_MANIFEST), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

  // A second module does not accept the first one's resource.
  const HMODULE other =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(other, nullptr);
  // Loading one path twice gives two modules, each with its own handle and each freed on its own.
  EXPECT_NE(other, module);
  EXPECT_EQ(SizeofResource(other, manifest), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadResource(other, manifest), nullptr);

  EXPECT_TRUE(FreeLibrary(other));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A freed module is refused by lookups as well as by a second FreeLibrary.
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ImageCallsTest, DataFileModuleRefusals) {
  PeBuilder builder = Fixture();
  std::vector<uint8_t> looping = builder.Build();
  // The type directory's first entry points back at the root.
  const uint32_t rsrc = builder.ImageEnd() - PeBuilder::kFileAlignment;
  PutLe32(&looping, rsrc + 16 + 16 + 4, 0x80000000u);
  const std::u16string looping_path = Wide(Write("loop.exe", looping));
  const HMODULE module =
      LoadLibraryExW(looping_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Loading succeeds although the resource tree is damaged; the damage is reported only when a
  // lookup walks the tree.
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_TRUE(FreeLibrary(module));

  const std::u16string self = Wide(SelfPath());
  EXPECT_EQ(LoadLibraryExW(self.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  // The load above accepted this very file, so the refusal here comes from the missing data-file
  // flag and not from the contents.
  EXPECT_EQ(LoadLibraryExW(looping_path.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const std::u16string missing = folder_.WideChild("missing.exe");
  EXPECT_EQ(LoadLibraryExW(missing.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ImageCallsTest, CreateFileAAndFileSize) {
  const std::string path = Write("data.bin", std::vector<uint8_t>(81920, 7));
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 81920);
  // A null result pointer is tried while the handle is still open, so the error can only concern
  // the pointer.
  EXPECT_FALSE(GetFileSizeEx(file, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);
  EXPECT_FALSE(GetFileSizeEx(file, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The byte 0xFF never occurs in UTF-8, so the name has no wide form and the call fails as an
  // invalid name before CREATE_ALWAYS could make a file.
  const std::string bad_name = folder_.Child("bad\xff.bin");
  EXPECT_EQ(CreateFileA(bad_name.c_str(), GENERIC_WRITE, 0, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(CreateFileA(folder_.Child("none").c_str(), GENERIC_READ, 0,
                        nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ImageCallsTest, FinalPathsAndDevicePaths) {
  const std::string target = Write("real.exe", Bytes("x"));
  // Opening through a link makes the final path differ from the path that was opened, so returning
  // the opened name unchanged would fail the checks below.
  ASSERT_EQ(symlink(target.c_str(), folder_.Child("link.exe").c_str()), 0);
  // The device form of the link's path, opened through GLOBALROOT.
  std::string device = "\\\\?\\GLOBALROOT\\Device\\Root" + folder_.Child("link.exe");
  // A link at /tmp/t/link.exe becomes \\?\GLOBALROOT\Device\Root\tmp\t\link.exe.
  for (char& c : device) c = c == '/' ? '\\' : c;
  const HANDLE file = CreateFileW(Wide(device).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();

  // The DOS form is the prefix followed by the host path with its forward slashes kept, while the
  // NT form further down uses backslashes throughout.
  const std::string dos = "\\\\?\\" + target;
  WCHAR small[8] = {};
  // A buffer that is too small returns the size needed with the terminator, and a success returns
  // the length without it. For a path of 20 characters that is 21 here and 20 below.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 8, 0), dos.size() + 1);
  EXPECT_EQ(small[0], u'\0');
  // Exactly the size reported above, so this also checks that the smallest sufficient buffer is
  // accepted.
  std::u16string buffer(dos.size() + 1, u'\0');
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), 0),
            dos.size());
  EXPECT_EQ(Narrow(buffer.c_str()), dos);
  std::u16string nt(512, u'\0');
  const DWORD nt_length =
      GetFinalPathNameByHandleW(file, nt.data(), 512, VOLUME_NAME_NT);
  std::string expected_nt = "\\Device\\Root" + target;
  for (char& c : expected_nt) c = c == '/' ? '\\' : c;
  EXPECT_EQ(Narrow(nt.substr(0, nt_length)), expected_nt);
  // A success returns a length, so 0 can only mean failure; the flag value 1 is refused.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, nt.data(), 512, 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);

  // The final path opens the file again.
  const HANDLE again = CreateFileW(buffer.c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);

  // The second path begins with the name Root but goes on with X, so a plain prefix comparison
  // would wrongly take it for the Root device.
  for (const char* other : {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x",
                            "\\\\?\\globalroot\\Device\\RootX\\tmp"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(CreateFileW(Wide(other).c_str(), GENERIC_READ, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
}

TEST_F(ImageCallsTest, MappedProcessImageReplacesTheProgram) {
  const std::string fixture = Write("mapped.exe", Fixture().Build());
  const DWORD pid = GetCurrentProcessId();
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  // The size goes in as the buffer's capacity and comes back as the name's length, which then
  // bounds the string.
  auto native_image = [&] {
    WCHAR name[260];
    DWORD size = 260;
    EXPECT_TRUE(QueryFullProcessImageNameW(process, PROCESS_NAME_NATIVE, name,
                                           &size));
    return std::u16string(name, size);
  };
  // Opens the native name through GLOBALROOT and tells whether the file parses as a PE image. The
  // handle stays open until parsing is done, since the source reads through it.
  auto parses = [](const std::u16string& native) {
    const std::u16string path = u"\\\\?\\GLOBALROOT" + native;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    auto source = kest::win32::PeFileSource::ForHandle(file);
    const bool parsed =
        source != nullptr && kest::win32::PeImage::Parse(*source).has_value();
    CloseHandle(file);
    return parsed;
  };

  KestMapProcessImageForTesting(pid, fixture.c_str());
  std::string expected = "\\Device\\Root" + fixture;
  for (char& c : expected) c = c == '/' ? '\\' : c;
  EXPECT_EQ(Narrow(native_image()), expected);
  EXPECT_TRUE(parses(native_image()));

  // A null path takes the mapping away, and the process reports its own program again.
  KestMapProcessImageForTesting(pid, nullptr);
  EXPECT_NE(Narrow(native_image()), expected);
  EXPECT_FALSE(parses(native_image()));  // the test program: ELF
  // This error was set while parsing inside the lambda, so the successful CloseHandle that follows
  // there must leave the last error alone.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  CloseHandle(process);
}

}  // namespace
