// DXGI over a DRM class folder built in the test, and over the test list:
// the enumeration's end, descriptions, driver versions and references.
#include "platform/win32/dxgi.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/drm_adapters.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/testing/graphics_adapters.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

namespace fs = std::filesystem;

// Tests the adapter reader against a folder tree built on disk, and the COM-style objects against
// a fixed two-entry test list. WriteFile lays out attribute files for ReadDrmAdapters, while Fake
// makes records that the DxgiTest fixture installs before each test and clears after it. The DXGI
// tests then go through CreateDXGIFactory and check return codes, out-pointers and reference
// counts together.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The conversion stops at the first NUL, so the comparison ignores the unused rest of the array.
std::u16string Description(const DXGI_ADAPTER_DESC& desc) { return desc.Description; }

// card1: a PCI device with every attribute; card0: ids only, no driver
// link; card2: a platform device without ids; connectors and render nodes
// beside them.
TEST(DrmAdaptersTest, ReadsPciCardsInCardOrder) {
  testing::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const fs::path root = folder.path();
  // The folder name matters: the reader takes the driver name from the last component of the
  // link's target.
  const fs::path driver = root / "drivers" / "amdgpu";
  // The version file sits behind the driver link, so it is found only through card1/device/driver.
  // The trailing newline checks that whitespace is trimmed.
  WriteFile(driver / "module" / "version", "31.21.13.4660\n");
  const fs::path card1 = root / "card1" / "device";
  WriteFile(card1 / "vendor", "0x1002\n");
  WriteFile(card1 / "device", "0x73bf\n");
  WriteFile(card1 / "subsystem_vendor", "0x1458\n");
  WriteFile(card1 / "subsystem_device", "0x2322\n");
  WriteFile(card1 / "revision", "0xc1\n");
  WriteFile(card1 / "mem_info_vram_total", "17163091968\n");
  WriteFile(card1 / "mem_info_gtt_total", "16777216000\n");
  // Has to come after the attribute files, because writing them creates the device folder that
  // holds the link.
  fs::create_directory_symlink(driver, card1 / "driver");
  WriteFile(root / "card0" / "device" / "vendor", "0x8086\n");
  WriteFile(root / "card0" / "device" / "device", "0x9a49\n");
  // Passes the "cardN" name check but has no vendor or device file, so it is dropped when the card
  // is read. The two entries after it are dropped by name alone.
  WriteFile(root / "card2" / "device" / "modalias", "platform:simple-framebuffer\n");
  WriteFile(root / "card1-DP-1" / "status", "connected\n");
  WriteFile(root / "renderD128" / "dev", "226:128\n");

  const std::vector<GraphicsAdapter> adapters = ReadDrmAdapters(root.string());
  ASSERT_EQ(adapters.size(), 2u);
  // card0 comes first although its files were written after those of card1.
  const DXGI_ADAPTER_DESC& intel = adapters[0].desc;
  // Without a driver link the name falls back to "unknown", and the card is still listed.
  EXPECT_EQ(Description(intel), u"unknown [8086:9a49]");
  EXPECT_EQ(intel.VendorId, 0x8086u);
  EXPECT_EQ(intel.DeviceId, 0x9a49u);
  EXPECT_EQ(intel.SubSysId, 0u);
  EXPECT_EQ(intel.DedicatedVideoMemory, 0u);
  EXPECT_EQ(intel.AdapterLuid.LowPart, 0u);
  EXPECT_FALSE(adapters[0].driver_version.has_value());

  const DXGI_ADAPTER_DESC& amd = adapters[1].desc;
  EXPECT_EQ(Description(amd), u"amdgpu [1002:73bf]");
  // Subsystem device 0x2322 in the high half, subsystem vendor 0x1458 in the low half.
  EXPECT_EQ(amd.SubSysId, 0x23221458u);
  EXPECT_EQ(amd.Revision, 0xc1u);
  EXPECT_EQ(amd.DedicatedVideoMemory, 17163091968u);
  // No attribute feeds this field, so it keeps the zero from initialization.
  EXPECT_EQ(amd.DedicatedSystemMemory, 0u);
  EXPECT_EQ(amd.SharedSystemMemory, 16777216000u);
  EXPECT_EQ(amd.AdapterLuid.LowPart, 1u);
  // Field by field, 31 is 0x1F, 21 is 0x15, 13 is 0xD and 4660 is 0x1234.
  EXPECT_EQ(adapters[1].driver_version, 0x001F0015000D1234u);
}

TEST(DrmAdaptersTest, MissingFolderOrUnreadableIdsGiveNoAdapter) {
  testing::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // A folder that doesn't exist gives an empty list, not an exception.
  EXPECT_TRUE(ReadDrmAdapters(folder.Child("absent")).empty());
  // The vendor text fails to parse, and the valid device id beside it isn't enough to keep the
  // card.
  WriteFile(fs::path(folder.path()) / "card0" / "device" / "vendor", "not hex\n");
  WriteFile(fs::path(folder.path()) / "card0" / "device" / "device", "0x1234\n");
  EXPECT_TRUE(ReadDrmAdapters(folder.path()).empty());
}

GraphicsAdapter Fake(const std::u16string& text, std::optional<uint64_t> version) {
  // The zeroed record supplies the terminator, since copy() doesn't write one.
  GraphicsAdapter adapter{};
  // At most 127 characters, so the last array element stays NUL.
  text.copy(adapter.desc.Description, 127);
  adapter.desc.VendorId = 0x10de;
  adapter.driver_version = version;
  return adapter;
}

// Holds the process-wide test list and injected failures to one test at a time. The list must be
// in place before a factory is created, because the factory takes its copy then.
class DxgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kest::win32::testing::SetGraphicsAdaptersForTesting(
        {Fake(u"first", 0x0001000200030004u), Fake(u"second", std::nullopt)});
  }
  void TearDown() override {
    kest::win32::testing::ClearGraphicsAdaptersForTesting();
    kest::win32::testing::ClearInjectedFailures();
  }
};

TEST_F(DxgiTest, EnumeratesTheListThenReportsNotFound) {
  IDXGIFactory* factory = nullptr;
  ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IDXGIAdapter* adapter = nullptr;
  ASSERT_EQ(factory->EnumAdapters(1, &adapter), S_OK);
  DXGI_ADAPTER_DESC desc{};
  EXPECT_EQ(adapter->GetDesc(&desc), S_OK);
  EXPECT_EQ(Description(desc), u"second");
  EXPECT_EQ(adapter->GetDesc(nullptr), DXGI_ERROR_INVALID_CALL);
  // A count of 0 shows that EnumAdapters handed out exactly one reference and that the factory
  // keeps none.
  EXPECT_EQ(adapter->Release(), 0u);

  // A non-null marker, never dereferenced, so that the null check below proves the failed call
  // cleared the pointer.
  adapter = reinterpret_cast<IDXGIAdapter*>(1);
  EXPECT_EQ(factory->EnumAdapters(2, &adapter), DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(adapter, nullptr);
  EXPECT_EQ(factory->EnumAdapters(0, nullptr), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(DxgiTest, DriverVersionOnlyForTheDeviceInterface) {
  IDXGIFactory* factory = nullptr;
  ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IDXGIAdapter* first = nullptr;
  IDXGIAdapter* second = nullptr;
  ASSERT_EQ(factory->EnumAdapters(0, &first), S_OK);
  ASSERT_EQ(factory->EnumAdapters(1, &second), S_OK);
  factory->Release();  // the adapters stay valid on their own references

  LARGE_INTEGER version{};
  EXPECT_EQ(first->CheckInterfaceSupport(IID_IDXGIDevice, &version), S_OK);
  EXPECT_EQ(version.QuadPart, 0x0001000200030004);
  EXPECT_EQ(first->CheckInterfaceSupport(IID_IDXGIDevice, nullptr), S_OK);
  // A marker value: the two unsupported calls that follow must leave it as it is. One asks for the
  // wrong interface, the other asks an adapter that has no version.
  version.QuadPart = 7;
  EXPECT_EQ(first->CheckInterfaceSupport(IID_IDXGIAdapter, &version),
            DXGI_ERROR_UNSUPPORTED);
  EXPECT_EQ(second->CheckInterfaceSupport(IID_IDXGIDevice, &version),
            DXGI_ERROR_UNSUPPORTED);
  EXPECT_EQ(version.QuadPart, 7);

  // References: QueryInterface adds one, each Release drops one.
  void* unknown = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, first);
  // A refused query must null the out-pointer and add no reference. The counts below depend on
  // that: one reference from EnumAdapters and one from the IUnknown query, so the releases return
  // 1 and then 0.
  EXPECT_EQ(first->QueryInterface(IID_IDXGIFactory, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(second->Release(), 0u);
}

TEST_F(DxgiTest, FactoryCreationFailures) {
  // Starts non-null so that the refused interface is seen to clear it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDXGIFactory(IID_IDXGIAdapter, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CreateDXGIFactory(IID_IDXGIFactory, nullptr), DXGI_ERROR_INVALID_CALL);

  // The interface and out-pointer in the next call are valid, so the error can come only from the
  // injected failure. It must show up both as the HRESULT and as the last error.
  kest::win32::testing::FailNextCall("CreateDXGIFactory", ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateDXGIFactory(IID_IDXGIFactory, &object),
            HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(object, nullptr);

  // An empty test list: a factory with no adapter.
  kest::win32::testing::SetGraphicsAdaptersForTesting({});
  IDXGIFactory* factory = nullptr;
  // Asking for IID_IUnknown also exercises the second accepted interface. The result can be used
  // as an IDXGIFactory because the same pointer is stored for both ids.
  ASSERT_EQ(CreateDXGIFactory(IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  IDXGIAdapter* adapter = nullptr;
  // An empty list still counts as set, so the machine's own adapters must not appear.
  EXPECT_EQ(factory->EnumAdapters(0, &adapter), DXGI_ERROR_NOT_FOUND);
  factory->Release();
}

}  // namespace
}  // namespace kest::win32
