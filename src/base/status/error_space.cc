// The error-space registry, the built-in spaces, and statuses in a space with
// their hand-written error-space payload.
#include "base/status/error_space.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/optional.h"
#include "base/status/status.h"
#include "base/status/status_internal.h"

namespace util {
namespace {

constexpr absl::string_view kGenericSpaceName = "generic";

class GenericSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return kGenericSpaceName; }

  std::string String(int code) const override {
    if (code >= 0 && code <= 16) {
      return absl::StatusCodeToString(static_cast<absl::StatusCode>(code));
    }
    if (code == 20) return "UNKNOWN";
    return absl::StrCat(code);
  }

  absl::StatusCode CanonicalCode(int code) const override {
    if (code >= 0 && code <= 16) return static_cast<absl::StatusCode>(code);
    return absl::StatusCode::kUnknown;
  }
};

class UnknownSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return "UnknownErrorSpace"; }

  std::string String(int code) const override {
    if (code == 0) return "OK";
    return absl::StrCat("UNKNOWN (code=", code, ")");
  }

  absl::StatusCode CanonicalCode(int code) const override {
    return code == 0 ? absl::StatusCode::kOk : absl::StatusCode::kUnknown;
  }
};

using NameMap = absl::flat_hash_map<std::string, const ErrorSpace*>;

// Registrations queue up until the first lookup builds the name map, which
// never changes afterwards and is read without the lock. Registrations after
// that go to the late map.
ABSL_CONST_INIT absl::Mutex g_registry_mu(absl::kConstInit);
std::vector<ErrorSpaceGetter>* g_queued_getters ABSL_GUARDED_BY(g_registry_mu) =
    nullptr;
constinit std::atomic<const NameMap*> g_name_map{nullptr};
NameMap* g_late_map ABSL_GUARDED_BY(g_registry_mu) = nullptr;

// Inserts the getter's space into `map`, replacing one of the same name; the
// generic space is never stored.
void StoreSpace(ErrorSpaceGetter getter, NameMap* map) {
  const ErrorSpace* space = getter();
  const absl::string_view name = space->SpaceName();
  if (name == kGenericSpaceName) return;
  (*map)[name] = space;
}

const NameMap& GetNameMap() {
  if (const NameMap* map = g_name_map.load(std::memory_order_acquire)) {
    return *map;
  }
  absl::MutexLock lock(&g_registry_mu);
  if (const NameMap* map = g_name_map.load(std::memory_order_relaxed)) {
    return *map;
  }
  auto* map = new NameMap();
  if (g_queued_getters != nullptr) {
    // The generic space's getter is queued too and never stored.
    if (!g_queued_getters->empty()) map->reserve(g_queued_getters->size() - 1);
    for (ErrorSpaceGetter getter : *g_queued_getters) StoreSpace(getter, map);
    delete g_queued_getters;
    g_queued_getters = nullptr;
  }
  g_name_map.store(map, std::memory_order_release);
  return *map;
}

absl::Cord EncodeErrorSpacePayload(int code, absl::string_view space_name) {
  std::string bytes;
  bytes.push_back('\x08');
  status_internal::AppendVarint32(&bytes, static_cast<std::uint32_t>(code));
  bytes.push_back('\x12');
  status_internal::AppendVarint32(
      &bytes, static_cast<std::uint32_t>(space_name.size()));
  bytes.append(space_name.data(), space_name.size());
  return absl::Cord(std::move(bytes));
}

// An unsigned 32-bit varint of at most 5 bytes whose fifth byte is at most 15.
bool ReadVarint32(absl::string_view* in, std::uint32_t* value) {
  std::uint32_t result = 0;
  for (int i = 0; i < 5; ++i) {
    if (in->empty()) return false;
    const auto byte = static_cast<std::uint8_t>(in->front());
    in->remove_prefix(1);
    if (i == 4 && byte > 15) return false;
    result |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

// The payload's own space and code, when it is present and parses.
absl::optional<ErrorSpacePayloadFields> PayloadOf(const absl::Status& status) {
  absl::optional<absl::Cord> payload =
      status.GetPayload(kErrorSpacePayloadTypeUrl);
  if (!payload.has_value()) return absl::nullopt;
  return ParseErrorSpacePayload(*payload);
}

[[maybe_unused]] const bool kGenericRegistered =
    RegisterErrorSpace(&GenericErrorSpace);
[[maybe_unused]] const bool kUnknownRegistered =
    RegisterErrorSpace(&UnknownErrorSpace);

}  // namespace

const ErrorSpace* GenericErrorSpace() {
  static const GenericSpace space;
  return &space;
}

const ErrorSpace* UnknownErrorSpace() {
  static const UnknownSpace space;
  return &space;
}

bool RegisterErrorSpace(ErrorSpaceGetter getter) {
  absl::MutexLock lock(&g_registry_mu);
  if (g_name_map.load(std::memory_order_relaxed) == nullptr) {
    if (g_queued_getters == nullptr) {
      g_queued_getters = new std::vector<ErrorSpaceGetter>();
    }
    g_queued_getters->push_back(getter);
    return true;
  }
  if (g_late_map == nullptr) g_late_map = new NameMap();
  StoreSpace(getter, g_late_map);
  return true;
}

const ErrorSpace* FindErrorSpace(absl::string_view name) {
  if (name == kGenericSpaceName) return GenericErrorSpace();
  const NameMap& map = GetNameMap();
  if (auto it = map.find(name); it != map.end()) return it->second;
  absl::ReaderMutexLock lock(&g_registry_mu);
  if (g_late_map != nullptr) {
    if (auto it = g_late_map->find(name); it != g_late_map->end()) {
      return it->second;
    }
  }
  return nullptr;
}

absl::Status MakeErrorSpaceStatus(const ErrorSpace& space, int code,
                                  absl::string_view message,
                                  absl::SourceLocation location) {
  if (&space == GenericErrorSpace() || code == 0) {
    return MakeStatus(static_cast<absl::StatusCode>(code), message, location);
  }
  absl::Status status =
      MakeStatus(space.CanonicalCode(code), message, location);
  AttachErrorSpacePayload(space, code, &status);
  return status;
}

std::pair<const ErrorSpace*, int> GetErrorSpaceAndCode(
    const absl::Status& status) {
  if (!status_internal::IsCompactStatus(status)) {
    if (absl::optional<ErrorSpacePayloadFields> fields = PayloadOf(status)) {
      const ErrorSpace* space = FindErrorSpace(fields->space);
      return {space != nullptr ? space : UnknownErrorSpace(), fields->code};
    }
  }
  return {GenericErrorSpace(), static_cast<int>(status.code())};
}

absl::Status StatusWithMessage(const absl::Status& status,
                               absl::string_view message) {
  if (status.ok()) return status;
  // No creation location: the old status's locations are added back below.
  absl::Status result =
      MakeStatus(static_cast<absl::StatusCode>(status.raw_code()), message,
                 absl::SourceLocation(0, ""));
  // The payload is written again from its own fields rather than from the
  // space found by name, so that the name of a space that is not registered
  // survives instead of turning into "UnknownErrorSpace".
  if (absl::optional<ErrorSpacePayloadFields> fields = PayloadOf(status)) {
    if (fields->space != kGenericSpaceName && fields->code != 0) {
      status_internal::SetPayloadKeepingMessage(
          &result, kErrorSpacePayloadTypeUrl,
          EncodeErrorSpacePayload(fields->code, fields->space));
    }
  }
  status.ForEachPayload(
      [&result](absl::string_view type_url, const absl::Cord& payload) {
        if (type_url == kErrorSpacePayloadTypeUrl ||
            type_url == kSourceLocationsTypeUrl) {
          return;
        }
        // The old stack trace replaces one captured just now: the trace that
        // matters is the one of the point of error.
        status_internal::SetPayloadKeepingMessage(&result, type_url, payload);
      });
  if (!status_internal::IsCompactStatus(result)) {
    if (absl::optional<absl::Cord> locations =
            status.GetPayload(kSourceLocationsTypeUrl)) {
      status_internal::SetPayloadKeepingMessage(
          &result, kSourceLocationsTypeUrl, *std::move(locations));
    }
  }
  return result;
}

void AttachErrorSpacePayload(const ErrorSpace& space, int code,
                             absl::Status* status) {
  if (&space == GenericErrorSpace() || status->ok()) return;
  status_internal::SetPayloadKeepingMessage(
      status, kErrorSpacePayloadTypeUrl,
      EncodeErrorSpacePayload(code, space.SpaceName()));
}

absl::optional<ErrorSpacePayloadFields> ParseErrorSpacePayload(
    const absl::Cord& payload) {
  const std::string bytes(payload);
  absl::string_view in = bytes;
  absl::optional<std::string> space;
  absl::optional<int> code;
  while (!in.empty()) {
    const char tag = in.front();
    in.remove_prefix(1);
    if (tag != '\x08' && tag != '\x12') return absl::nullopt;
    std::uint32_t value = 0;
    if (!ReadVarint32(&in, &value)) return absl::nullopt;
    if (tag == '\x08') {
      code = static_cast<int>(value);
      continue;
    }
    if (value > in.size()) return absl::nullopt;
    space = std::string(in.substr(0, value));
    in.remove_prefix(value);
  }
  if (!space.has_value() || !code.has_value()) return absl::nullopt;
  return ErrorSpacePayloadFields{*std::move(space), *code};
}

}  // namespace util
