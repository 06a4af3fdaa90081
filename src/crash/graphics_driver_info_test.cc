// The GPU annotations over fake adapter lists: which adapter is chosen, the
// keys it adds, the driver version's form and a missing factory.
#include "crash/graphics_driver_info.h"

#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/testing/stderr_capture.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/testing/graphics_adapters.h"
#include "platform/win32/winerror.h"

namespace crash_reporter {
namespace {

using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using kest::win32::GraphicsAdapter;

// Runs GetGpuAttributes against injected adapter lists and compares the map it returns. Adapter
// builds one list entry; its device id is the vendor id plus one and its three memory sizes
// differ, so values stored under the wrong key would show. The lists and injected failures are
// global state, which the fixture clears after each test so that none reaches the next.
GraphicsAdapter Adapter(std::u16string text, UINT vendor,
                        std::optional<uint64_t> version = std::nullopt) {
  GraphicsAdapter adapter{};
  text.copy(adapter.desc.Description, 127);
  adapter.desc.VendorId = vendor;
  adapter.desc.DeviceId = vendor + 1;
  adapter.desc.DedicatedVideoMemory = 8ull << 30;
  adapter.desc.DedicatedSystemMemory = 1;
  adapter.desc.SharedSystemMemory = 16ull << 30;
  adapter.driver_version = version;
  return adapter;
}

class GpuAttributesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kest::win32::testing::ClearGraphicsAdaptersForTesting();
    kest::win32::testing::ClearInjectedFailures();
  }
};

TEST_F(GpuAttributesTest, ChoosesTheFirstAdapterNamedInTheDescription) {
  // "Basic Render" does not occur in the description and the lone surrogate cannot be converted,
  // so the third adapter is the first match. "GeForce" occurs too but comes later; vendor id 4318
  // rather than 4319 proves the order.
  kest::win32::testing::SetGraphicsAdaptersForTesting(
      {Adapter(u"Basic Render", 5140), Adapter(u"bad \xD800", 1),
       Adapter(u"GeForce RTX 4070", 4318, 0x001F0015000D1234u),
       Adapter(u"GeForce", 4319)});
  // The whole map is compared, so an unexpected extra key fails as well. The memory values are 8
  // and 16 times 2^30 written out in bytes.
  EXPECT_THAT(
      GetGpuAttributes("ANGLE (NVIDIA, NVIDIA GeForce RTX 4070 Direct3D11)"),
      UnorderedElementsAre(
          Pair("gpu_gfxstream_desc", "ANGLE (NVIDIA, NVIDIA GeForce RTX 4070 Direct3D11)"),
          Pair("gpu_desc", "GeForce RTX 4070"), Pair("gpu_vendor_id", "4318"),
          Pair("gpu_device_id", "4319"), Pair("gpu_vram", "8589934592"),
          Pair("gpu_sys_ram_dedicated", "1"), Pair("gpu_sys_ram_shared", "17179869184"),
          Pair("gpu_driver_version", "31.21.13.4660")));
}

TEST_F(GpuAttributesTest, WhichAdapterIsChosen) {
  struct Case {
    const char* description;
    std::vector<GraphicsAdapter> adapters;
    // An empty string here is not the same as null: it means that an unnamed adapter was chosen.
    const char* chosen;  // null: none
  };
  // The rows cover a match that fails on letter case alone, an empty description that names no
  // adapter yet accepts an unnamed one, and an unnamed adapter that beats a later exact match.
  const Case cases[] = {
      {"Intel UHD", {Adapter(u"GeForce", 1), Adapter(u"intel uhd", 2)}, nullptr},
      {"", {Adapter(u"GeForce", 1)}, nullptr},
      {"", {Adapter(u"GeForce", 1), Adapter(u"", 2)}, ""},
      {"anything", {Adapter(u"", 1), Adapter(u"anything", 2)}, ""},
      // The cut-off text is only a prefix of the invalid one: passed over.
      {"bad ", {Adapter(u"bad \xDC00", 1)}, nullptr},
      {"Radeon", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    kest::win32::testing::SetGraphicsAdaptersForTesting(c.adapters);
    const auto attributes = GetGpuAttributes(c.description);
    EXPECT_EQ(attributes.at("gpu_gfxstream_desc"), c.description);
    if (c.chosen == nullptr) {
      // Just the host's description is left: with no adapter chosen, none of the adapter keys may
      // appear.
      EXPECT_EQ(attributes.size(), 1u);
    } else {
      EXPECT_EQ(attributes.at("gpu_desc"), c.chosen);
    }
  }
}

TEST_F(GpuAttributesTest, DriverVersionFields) {
  const std::pair<std::optional<uint64_t>, const char*> cases[] = {
      {0x001F0015000D1234u, "31.21.13.4660"},
      {0u, "0.0.0.0"},
      {0xFFFF00000000FFFFu, "65535.0.0.65535"},
      {std::nullopt, nullptr},
  };
  for (const auto& [version, text] : cases) {
    kest::win32::testing::SetGraphicsAdaptersForTesting({Adapter(u"GPU", 1, version)});
    const auto attributes = GetGpuAttributes("GPU");
    if (text == nullptr) {
      EXPECT_FALSE(attributes.contains("gpu_driver_version"));
      // Shows that the adapter was chosen and that only its version is absent.
      EXPECT_TRUE(attributes.contains("gpu_vram"));
    } else {
      EXPECT_EQ(attributes.at("gpu_driver_version"), text);
    }
  }
}

TEST_F(GpuAttributesTest, NoFactoryGivesTheDescriptionAloneAfterAnError) {
  crashpad::logging::LogToStandardError();
  // An unnamed adapter matches any description, so its absence from the result is due to the
  // missing factory and not to the matching.
  kest::win32::testing::SetGraphicsAdaptersForTesting({Adapter(u"", 1)});
  kest::win32::testing::FailNextCall("CreateDXGIFactory", ERROR_NOT_SUPPORTED);
  crashpad::testing::StderrCapture capture;
  EXPECT_THAT(GetGpuAttributes("GPU"),
              UnorderedElementsAre(Pair("gpu_gfxstream_desc", "GPU")));
  // Checks the severity and the source file but leaves the position in the file open.
  EXPECT_THAT(capture.Text(),
              HasSubstr(":ERROR:graphics_driver_info.cc("));
  // 50 is the value of the injected ERROR_NOT_SUPPORTED, so the log must report the error that the
  // failed call left behind.
  EXPECT_THAT(capture.Text(), HasSubstr("Failed to create DXGI factory.: last error 50\n"));
}

}  // namespace
}  // namespace crash_reporter
