// Graphics adapters from the kernel's DRM class folder, or the test list.
#include "platform/win32/drm_adapters.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/testing/graphics_adapters.h"

namespace kest::win32 {
namespace {

namespace fs = std::filesystem;

// Builds the list of graphics adapters, either from attribute files under the DRM class folder or
// from a list installed by a test. Small parsers turn one attribute file each into a string, hex
// id, byte count or packed version, and report bad input as no value or zero rather than as an
// error. ReadCard joins these into one record, and ReadDrmAdapters does so for each card in
// numeric order. CurrentGraphicsAdapters chooses between the two sources on each call, with the
// test list shared under a mutex.
constexpr char kDrmClassFolder[] = "/sys/class/drm";
// Attribute files hold one short line; anything longer is not one of them.
constexpr size_t kMaxAttributeBytes = 256;

absl::Mutex test_adapters_mu;
// Stays null until a test first sets a list. Null and an empty optional both mean "no test list",
// while a present but empty vector is a list with no adapters.
std::optional<std::vector<GraphicsAdapter>>* test_adapters
    ABSL_GUARDED_BY(test_adapters_mu) = nullptr;

// Gives the trimmed text, or none when the file can't be opened, is empty or is too long. A file
// of only whitespace gives an empty string, so callers must still handle that.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit, so that an overlong file shows itself: 256 bytes read is
  // accepted, 257 is rejected.
  std::string text(kMaxAttributeBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file makes read() set the fail bit, so the byte count decides the outcome and not the
  // stream state.
  const auto read = static_cast<size_t>(in.gcount());
  if (read == 0 || read > kMaxAttributeBytes) return std::nullopt;
  text.resize(read);
  return std::string(absl::StripAsciiWhitespace(text));
}

// "0x8086" or "8086".
std::optional<uint32_t> ReadHex(const fs::path& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text) return std::nullopt;
  absl::string_view digits = *text;
  absl::ConsumePrefix(&digits, "0x");
  uint32_t value = 0;
  // A bare "0x" leaves no digits and is rejected, as is a value that doesn't fit 32 bits.
  if (digits.empty() || !absl::SimpleHexAtoi(digits, &value)) return std::nullopt;
  return value;
}

// Missing, malformed and overflowing values all give 0, so a caller can't tell them from a real
// zero.
uint64_t ReadDecimalOrZero(const fs::path& path) {
  std::optional<std::string> text = ReadAttribute(path);
  uint64_t value = 0;
  if (!text || !absl::SimpleAtoi(*text, &value)) return 0;
  return value;
}

// "a.b.c" or "a.b.c.d", each field a decimal of at most 65535.
std::optional<uint64_t> ReadDriverVersion(const fs::path& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text) return std::nullopt;
  std::vector<absl::string_view> fields = absl::StrSplit(*text, '.');
  if (fields.size() < 3 || fields.size() > 4) return std::nullopt;
  uint64_t version = 0;
  // Runs four times even for three fields, so the first field ends up in the top 16 bits: "6.1.0"
  // gives 0x0006000100000000.
  for (size_t i = 0; i < 4; ++i) {
    uint32_t field = 0;
    // SimpleAtoi alone would take a sign or leading space, hence the check of the first character.
    // The 0xFFFF limit keeps a field from spilling into the one above it.
    if (i < fields.size() &&
        (fields[i].empty() || !absl::ascii_isdigit(fields[i][0]) ||
         !absl::SimpleAtoi(fields[i], &field) || field > 0xFFFF)) {
      return std::nullopt;
    }
    version = (version << 16) | field;
  }
  return version;
}

// The number of a "cardN" entry; none for connectors ("card0-DP-1") and
// render nodes.
std::optional<uint32_t> CardNumber(const std::string& name) {
  absl::string_view digits = name;
  uint32_t number = 0;
  // Requiring digits throughout drops "card0-DP-1" at its dash and also refuses signs, which
  // SimpleAtoi would accept.
  if (!absl::ConsumePrefix(&digits, "card") || digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), absl::ascii_isdigit) ||
      !absl::SimpleAtoi(digits, &number)) {
    return std::nullopt;
  }
  return number;
}

// Copies at most 127 characters, keeping the last array element for the terminator.
void SetDescription(const std::string& text, DXGI_ADAPTER_DESC& desc) {
  // The text is ASCII (a module name and hex digits).
  const size_t length = std::min(text.size(), std::size(desc.Description) - 1);
  for (size_t i = 0; i < length; ++i) {
    desc.Description[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]) & 0x7F);
  }
  desc.Description[length] = u'\0';
}

std::optional<GraphicsAdapter> ReadCard(const fs::path& card, uint32_t number) {
  const fs::path device = card / "device";
  std::optional<uint32_t> vendor = ReadHex(device / "vendor");
  std::optional<uint32_t> device_id = ReadHex(device / "device");
  // Both ids are required, and this is where a card that isn't a PCI device drops out. Everything
  // read further down is optional and falls back to zero, "unknown" or no version.
  if (!vendor || !device_id) return std::nullopt;
  // Value initialization zeroes the fields that are not assigned here, such as
  // DedicatedSystemMemory and the LUID's high part.
  GraphicsAdapter adapter{};
  DXGI_ADAPTER_DESC& desc = adapter.desc;
  desc.VendorId = *vendor & 0xFFFF;
  desc.DeviceId = *device_id & 0xFFFF;
  // Device 0x2322 and vendor 0x1458 give 0x23221458. The shift pushes out any device bits above
  // 16, and the mask does the same for the vendor.
  desc.SubSysId = (ReadHex(device / "subsystem_device").value_or(0) << 16) |
                  (ReadHex(device / "subsystem_vendor").value_or(0) & 0xFFFF);
  desc.Revision = ReadHex(device / "revision").value_or(0);
  desc.DedicatedVideoMemory = ReadDecimalOrZero(device / "mem_info_vram_total");
  desc.SharedSystemMemory = ReadDecimalOrZero(device / "mem_info_gtt_total");
  desc.AdapterLuid.LowPart = number;

  std::error_code error;
  // Reads the link's target without following it, and the target's last component is the driver
  // name. The error_code overload makes a missing link an ordinary case instead of an exception.
  const fs::path driver = fs::read_symlink(device / "driver", error);
  const std::string driver_name = error ? "unknown" : driver.filename().string();
  SetDescription(absl::StrFormat("%s [%04x:%04x]", driver_name, desc.VendorId,
                                 desc.DeviceId),
                 desc);
  adapter.driver_version = ReadDriverVersion(device / "driver" / "module" / "version");
  return adapter;
}

}  // namespace

std::vector<GraphicsAdapter> ReadDrmAdapters(const std::string& drm_class_folder) {
  std::vector<std::pair<uint32_t, fs::path>> cards;
  std::error_code error;
  // A folder that can't be opened sets the error and the loop never runs, giving an empty list. If
  // a later step fails, the cards found so far are kept.
  for (fs::directory_iterator it(drm_class_folder, error), end; !error && it != end;
       it.increment(error)) {
    if (std::optional<uint32_t> number = CardNumber(it->path().filename().string())) {
      cards.emplace_back(*number, it->path());
    }
  }
  // Directory order is unspecified, so sort on the parsed number; card10 then follows card2, which
  // sorting by name would reverse.
  std::sort(cards.begin(), cards.end());
  std::vector<GraphicsAdapter> adapters;
  for (const auto& [number, path] : cards) {
    if (std::optional<GraphicsAdapter> adapter = ReadCard(path, number)) {
      adapters.push_back(*adapter);
    }
  }
  return adapters;
}

std::vector<GraphicsAdapter> CurrentGraphicsAdapters() {
  {
    // The lock covers only the check and the copy of the test list, and is released before the DRM
    // folder is read.
    absl::MutexLock lock(&test_adapters_mu);
    if (test_adapters != nullptr && test_adapters->has_value()) return **test_adapters;
  }
  return ReadDrmAdapters(kDrmClassFolder);
}

namespace testing {

void SetGraphicsAdaptersForTesting(std::vector<GraphicsAdapter> adapters) {
  absl::MutexLock lock(&test_adapters_mu);
  // Allocated on first use and kept from then on; clearing only empties the optional inside.
  if (test_adapters == nullptr) test_adapters = new std::optional<std::vector<GraphicsAdapter>>;
  *test_adapters = std::move(adapters);
}

void ClearGraphicsAdaptersForTesting() {
  absl::MutexLock lock(&test_adapters_mu);
  if (test_adapters != nullptr) test_adapters->reset();
}

}  // namespace testing
}  // namespace kest::win32
