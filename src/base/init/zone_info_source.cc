// Time-zone data source installed into abseil at start-up.
#include "base/init/zone_info_source.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "absl/base/internal/raw_logging.h"
#include "absl/strings/strip.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace murvo {
namespace {

using absl::time_internal::cctz::ZoneInfoSource;

struct ZoneData {
  absl::string_view name;
  absl::Span<const unsigned char> data;
};

constexpr unsigned char kLosAngelesData[] = {
#include "base/init/critical_zone_data.inc"
};
static_assert(sizeof(kLosAngelesData) == 2852);

// Zones whose data the library carries for itself; none at present.
constexpr absl::Span<const ZoneData> kEmbeddedZones;

// Zones needed even where the system has no zone files.
constexpr ZoneData kCriticalZones[] = {
    {"America/Los_Angeles", kLosAngelesData},
};

// Reads zone data held in memory for the life of the process.
class MemoryZoneInfoSource final : public ZoneInfoSource {
 public:
  explicit MemoryZoneInfoSource(absl::Span<const unsigned char> data)
      : data_(data) {}

  std::size_t Read(void* ptr, std::size_t size) override {
    size = std::min(size, data_.size() - offset_);
    std::memcpy(ptr, data_.data() + offset_, size);
    offset_ += size;
    return size;
  }

  // As fseek: 0 on success; a skip past the end fails and leaves the reader
  // at the end.
  int Skip(std::size_t offset) override {
    if (offset > data_.size() - offset_) {
      offset_ = data_.size();
      return -1;
    }
    offset_ += offset;
    return 0;
  }

  std::string Version() const override { return std::string(); }

 private:
  const absl::Span<const unsigned char> data_;
  std::size_t offset_ = 0;
};

const ZoneData* FindZone(absl::Span<const ZoneData> zones,
                         absl::string_view name) {
  for (const ZoneData& zone : zones) {
    if (zone.name == name) return &zone;
  }
  return nullptr;
}

// Installed before anything can load a zone: static initialisers only
// register, and no zone is loaded during them.
[[maybe_unused]] const bool kInstalled = [] {
  absl::time_internal::cctz_extension::zone_info_source_factory =
      &VostraZoneInfoSource;
  return true;
}();

}  // namespace

std::unique_ptr<ZoneInfoSource> VostraZoneInfoSource(
    const std::string& name, const ZoneInfoSourceFallback& fallback) {
  const std::string zone = name == "Etc/Unknown" ? "Etc/GMT" : name;

  absl::string_view embedded_name = zone;
  absl::ConsumePrefix(&embedded_name, "mem:");
  if (const ZoneData* found =
          FindZone(kEmbeddedZones, embedded_name)) {
    return std::make_unique<MemoryZoneInfoSource>(found->data);
  }

  if (fallback) {
    if (std::unique_ptr<ZoneInfoSource> source = fallback(zone)) return source;
  }

  absl::string_view critical_name = zone;
  absl::ConsumePrefix(&critical_name, "crit:");
  if (const ZoneData* found = FindZone(kCriticalZones, critical_name)) {
    ABSL_RAW_LOG(INFO, "Falling back to critical %s zoneinfo data",
                 name.c_str());
    return std::make_unique<MemoryZoneInfoSource>(found->data);
  }
  return nullptr;
}

}  // namespace murvo
