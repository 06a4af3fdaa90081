// The GPU annotations from the DXGI adapter that the host's description names.
#include "crash/graphics_driver_info.h"

#include <optional>

#include "absl/strings/str_cat.h"
#include "crash/text_conversion.h"
#include "platform/crashdump/logging.h"
#include "platform/win32/dxgi.h"
#include "platform/win32/errhandlingapi.h"

namespace crash_reporter {
namespace {

// Drops the reference when it goes out of scope.
template <typename Interface>
class Released {
 public:
  Released() = default;
  // Not copyable, since two holders of one pointer would each release the same reference.
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (object_ != nullptr) object_->Release();
  }
  Interface* get() const { return object_; }
  // Lets a creating call store its new reference here. Use it once per object: a second write
  // would replace the pointer without releasing the first, so the adapter loop makes a new holder
  // for each index.
  Interface** out() { return &object_; }

 private:
  Interface* object_ = nullptr;
};

// The description text up to its NUL, or all 128 characters without one.
std::optional<std::string> DescriptionText(const DXGI_ADAPTER_DESC& desc) {
  // The view takes its length from the array, so the search for the NUL cannot run past the end
  // when there is none.
  std::u16string_view text(desc.Description, std::size(desc.Description));
  text = text.substr(0, text.find(u'\0'));
  // Gives nullopt for invalid UTF-16 such as a lone surrogate, and the caller then passes the
  // adapter over.
  return WideToUtf8(text);
}

// Bits 48-63, 32-47, 16-31 and 0-15 as "a.b.c.d".
std::string DriverVersionText(uint64_t version) {
  // For example, 0x001F0015000D1234 splits into 0x001F, 0x0015, 0x000D and 0x1234, giving
  // "31.21.13.4660".
  return absl::StrCat((version >> 48) & 0xFFFF, ".", (version >> 32) & 0xFFFF,
                      ".", (version >> 16) & 0xFFFF, ".", version & 0xFFFF);
}

void AddAdapterAttributes(IDXGIAdapter& adapter, const DXGI_ADAPTER_DESC& desc,
                          std::string text,
                          absl::flat_hash_map<std::string, std::string>& out) {
  out["gpu_desc"] = std::move(text);
  // Ids are written in decimal, so a vendor id of 4318 becomes "4318".
  out["gpu_vendor_id"] = absl::StrCat(desc.VendorId);
  out["gpu_device_id"] = absl::StrCat(desc.DeviceId);
  out["gpu_vram"] = absl::StrCat(uint64_t{desc.DedicatedVideoMemory});
  out["gpu_sys_ram_dedicated"] = absl::StrCat(uint64_t{desc.DedicatedSystemMemory});
  out["gpu_sys_ram_shared"] = absl::StrCat(uint64_t{desc.SharedSystemMemory});
  // A driver that reports no version leaves the key out rather than a
  // made-up number.
  LARGE_INTEGER version{};
  if (SUCCEEDED(adapter.CheckInterfaceSupport(IID_IDXGIDevice, &version))) {
    out["gpu_driver_version"] =
        DriverVersionText(static_cast<uint64_t>(version.QuadPart));
  }
}

}  // namespace

absl::flat_hash_map<std::string, std::string> GetGpuAttributes(
    std::string_view description) {
  absl::flat_hash_map<std::string, std::string> attributes;
  // Set before anything can fail, so every return path carries it.
  attributes["gpu_gfxstream_desc"] = std::string(description);

  // Declared outside the loop, so each adapter is released before the factory that produced it.
  Released<IDXGIFactory> factory;
  if (FAILED(CreateDXGIFactory(IID_IDXGIFactory,
                               reinterpret_cast<void**>(factory.out())))) {
    CRASHDUMP_LOG(Error) << "Failed to create DXGI factory.: last error "
                         << GetLastError();
    return attributes;
  }
  for (UINT index = 0;; ++index) {
    Released<IDXGIAdapter> adapter;
    // Running past the last adapter makes this call fail, which is the normal way out when no
    // adapter matches.
    if (FAILED(factory.get()->EnumAdapters(index, adapter.out()))) break;
    DXGI_ADAPTER_DESC desc{};
    if (FAILED(adapter.get()->GetDesc(&desc))) continue;
    std::optional<std::string> text = DescriptionText(desc);
    if (!text) continue;
    // The first hit ends the search, so adapter order decides. An adapter with empty text matches
    // any description: for "anything", an unnamed adapter at index 0 wins over one called
    // "anything" at index 1.
    if (text->empty() || description.find(*text) != std::string_view::npos) {
      AddAdapterAttributes(*adapter.get(), desc, *std::move(text), attributes);
      break;
    }
  }
  return attributes;
}

}  // namespace crash_reporter
