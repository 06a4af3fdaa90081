// set_gpu_description and the error-reporting callbacks through the loaded
// library: GPU annotations from a fake adapter list, and the callbacks'
// results and untouched arguments.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/testing/stderr_capture.h"
#include "platform/win32/hresult.h"
#include "platform/win32/testing/graphics_adapters.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/werapi.h"
#include "tests/crash/crash_exports_library.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using EventCallback = HRESULT (*)(PVOID, const PWER_RUNTIME_EXCEPTION_INFORMATION,
                                  BOOL*, PWSTR, PDWORD, PDWORD);
using SignatureCallback = HRESULT (*)(PVOID, const PWER_RUNTIME_EXCEPTION_INFORMATION,
                                      DWORD, PWSTR, PDWORD, PWSTR, PDWORD);
using DebuggerCallback = HRESULT (*)(PVOID, const PWER_RUNTIME_EXCEPTION_INFORMATION,
                                     PBOOL, PWSTR, PDWORD, PBOOL);

// The exports this test adds to those of crash_exports_library.h.
struct GpuAndWerExports {
  void (*set_gpu_description)(const char*);
  EventCallback event;
  SignatureCallback signature;
  DebuggerCallback debugger;
};

// Binds the exports once, on first use, and hands out the same table afterwards.
const GpuAndWerExports& Library() {
  static const GpuAndWerExports exports = [] {
    kest::testing::Exports();  // loads the library
    // RTLD_NOLOAD gives a handle only to a library that is already loaded, so the call above must
    // come first. A null here means that this path is not the library it loaded, and the tests
    // cannot go on.
    void* native = dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (native == nullptr) std::abort();
    GpuAndWerExports e{};
    kest::testing::Bind(native, "set_gpu_description", &e.set_gpu_description);
    kest::testing::Bind(native, "OutOfProcessExceptionEventCallback", &e.event);
    kest::testing::Bind(native, "OutOfProcessExceptionEventSignatureCallback", &e.signature);
    kest::testing::Bind(native, "OutOfProcessExceptionEventDebuggerLaunchCallback",
                        &e.debugger);
    return e;
  }();
  return exports;
}

using kest::testing::Annotations;

// The adapter starts zeroed and at most 127 characters are copied, so the description stays
// terminated. Memory sizes not set here stay 0, which is what the two gpu_sys_ram checks expect.
kest::win32::GraphicsAdapter FakeAdapter(const std::u16string& text) {
  kest::win32::GraphicsAdapter adapter{};
  text.copy(adapter.desc.Description, 127);
  adapter.desc.VendorId = 4318;
  adapter.desc.DeviceId = 10118;
  // This is 12 times 2 to the 30th, too large for 32 bits, so a narrowed value would show up in
  // gpu_vram.
  adapter.desc.DedicatedVideoMemory = 12884901888u;
  // Four 16-bit parts, highest first: 0x001F is 31, 0x0015 is 21, 0x000D is 13 and 0x1234 is 4660,
  // which reads as 31.21.13.4660.
  adapter.driver_version = 0x001F0015000D1234u;
  return adapter;
}

class GpuDescriptionExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kest-gpu-exports-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    // Set before a handler is registered, so data kept under this variable's folder lands in the
    // one TearDown removes.
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    // The first test matches the second adapter and the other test the first, so always taking the
    // first of the list would fail.
    kest::win32::testing::SetGraphicsAdaptersForTesting(
        {FakeAdapter(u"Radeon"), FakeAdapter(u"GeForce RTX 4070")});
  }
  void TearDown() override {
    kest::win32::testing::ClearGraphicsAdaptersForTesting();
    std::filesystem::remove_all(root_);
  }

  // A handler whose executable does not exist: the start fails, the handler
  // stays in the slot.
  void Register() {
    const std::u16string missing =
        *kest::win32::Utf8ToWide(root_ + "/none/crashpad_handler.exe");
    // Each call puts a new handler in the slot. The version 1.0 comes back as the "ver"
    // annotation.
    kest::testing::Exports().register_crash_handler(
        u"Prod", u"1.0", u"Duskharbor", missing.c_str(), nullptr, nullptr, 0, nullptr, 0);
  }

  std::string root_;
};

TEST_F(GpuDescriptionExportTest, AnnotationsOfTheMatchingAdapterAndTheCutDescription) {
  Register();
  std::string description = "ANGLE (NVIDIA GeForce RTX 4070) ";
  // 32 characters of text and 268 of padding. The adapter's name lies within the first 32, so it
  // is also in the 255 that are kept.
  description.resize(300, 'x');
  crashpad::testing::StderrCapture capture;
  Library().set_gpu_description(description.c_str());
  const std::map<std::string, std::string> annotations = Annotations();
  EXPECT_EQ(annotations.at("gpu_gfxstream_desc"), description.substr(0, 255));
  EXPECT_EQ(annotations.at("gpu_desc"), "GeForce RTX 4070");
  EXPECT_EQ(annotations.at("gpu_vendor_id"), "4318");
  EXPECT_EQ(annotations.at("gpu_device_id"), "10118");
  EXPECT_EQ(annotations.at("gpu_vram"), "12884901888");
  EXPECT_EQ(annotations.at("gpu_sys_ram_dedicated"), "0");
  EXPECT_EQ(annotations.at("gpu_sys_ram_shared"), "0");
  EXPECT_EQ(annotations.at("gpu_driver_version"), "31.21.13.4660");
  // The annotation from registration must still be there beside the GPU ones.
  EXPECT_EQ(annotations.at("ver"), "1.0");
  EXPECT_THAT(capture.Text(),
              HasSubstr("The gpu_gfxstream_desc annotation value(300 bytes) is too "
                        "large to store in annotation, will be truncated.\n"));

  // A null description reads as empty: no adapter text occurs in it.
  Library().set_gpu_description(nullptr);
  // Null overwrites the description, but with no adapter matched the other GPU keys are left as
  // they were.
  EXPECT_EQ(Annotations().at("gpu_gfxstream_desc"), "");
  EXPECT_EQ(Annotations().at("gpu_desc"), "GeForce RTX 4070");  // kept from before
}

TEST_F(GpuDescriptionExportTest, ReRegisteredHandlerStartsWithoutGpuKeys) {
  Register();
  Library().set_gpu_description("Radeon RX");
  EXPECT_EQ(Annotations().at("gpu_desc"), "Radeon");
  // Registering again replaces the handler and its annotations, so the key set a moment ago must
  // be gone.
  Register();
  EXPECT_FALSE(Annotations().contains("gpu_desc"));
}

// Arguments filled with a pattern, to show which ones a callback wrote.
struct CallbackArguments {
  WER_RUNTIME_EXCEPTION_INFORMATION information{};
  // Neither TRUE nor FALSE, so a callback that writes either value is noticed.
  BOOL flag = 0x5A5A5A5A;
  BOOL second_flag = 0x5A5A5A5A;
  WCHAR text[8] = {u'k', u'e', u'e', u'p', 0, 0, 0, 0};
  WCHAR second_text[8] = {u'k', u'e', u'e', u'p', 0, 0, 0, 0};
  // The two sizes differ, so swapped values are noticed as well.
  DWORD size = 77;
  DWORD second_size = 78;

  // Compares the texts up to their first zero and does not look at the information record.
  bool Untouched() const {
    return flag == 0x5A5A5A5A && second_flag == 0x5A5A5A5A &&
           std::u16string_view(text) == u"keep" &&
           std::u16string_view(second_text) == u"keep" && size == 77 &&
           second_size == 78;
  }
};

TEST(WerCallbacksTest, NoDumpTakenLeavesOwnershipFalseAndAnswersOk) {
  CallbackArguments args;
  args.information.dwSize = sizeof(args.information);
  args.information.exceptionRecord.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  // No crashed process registered this context: no dump is taken.
  EXPECT_EQ(Library().event(nullptr, &args.information, &args.flag, args.text,
                            &args.size, &args.second_size),
            S_OK);
  // The callback does write this flag: FALSE means that it does not claim the crash. The pattern
  // is then put back so that Untouched can check the remaining arguments.
  EXPECT_EQ(args.flag, FALSE);
  args.flag = 0x5A5A5A5A;
  EXPECT_TRUE(args.Untouched());
}

TEST(WerCallbacksTest, SignatureAndDebuggerCallbacksDeclineTouchingNothing) {
  CallbackArguments args;
  EXPECT_EQ(Library().signature(&args, &args.information, 3, args.text, &args.size,
                                args.second_text, &args.second_size),
            E_FAIL);
  EXPECT_EQ(Library().debugger(&args, &args.information, &args.flag, args.text,
                               &args.size, &args.second_flag),
            E_FAIL);
  // With nothing but null arguments the answer must be the same, so neither callback may read
  // through a pointer before it declines.
  EXPECT_EQ(Library().signature(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
            E_FAIL);
  EXPECT_EQ(Library().debugger(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_FAIL);
  EXPECT_TRUE(args.Untouched());
}

}  // namespace
