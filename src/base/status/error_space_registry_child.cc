// Child program for the registry tests: walks the registry through its
// one-time build in a fresh process and prints what each lookup found.
#include <cstdio>
#include <string>

#include "base/status/error_space.h"

namespace {

class NamedSpace final : public util::ErrorSpace {
 public:
  constexpr NamedSpace(const char* name, const char* tag)
      : name_(name), tag_(tag) {}
  absl::string_view SpaceName() const override { return name_; }
  std::string String(int) const override { return tag_; }
  absl::StatusCode CanonicalCode(int code) const override {
    return code == 0 ? absl::StatusCode::kOk : absl::StatusCode::kInternal;
  }

 private:
  const char* name_;
  const char* tag_;
};

const util::ErrorSpace* DupFirst() {
  static const NamedSpace space("dup", "first");
  return &space;
}
const util::ErrorSpace* DupSecond() {
  static const NamedSpace space("dup", "second");
  return &space;
}
const util::ErrorSpace* DupLate() {
  static const NamedSpace space("dup", "late");
  return &space;
}
const util::ErrorSpace* FakeGeneric() {
  static const NamedSpace space("generic", "fake");
  return &space;
}
const util::ErrorSpace* NewLate() {
  static const NamedSpace space("new", "new-late");
  return &space;
}

// What a lookup found: "null", "builtin-generic", "builtin-unknown" or the
// space's tag.
std::string Describe(const util::ErrorSpace* space) {
  if (space == nullptr) return "null";
  if (space == util::GenericErrorSpace()) return "builtin-generic";
  if (space == util::UnknownErrorSpace()) return "builtin-unknown";
  return space->String(1);
}

void Print(const char* step, absl::string_view name) {
  std::printf("%s %s=%s\n", step, std::string(name).c_str(),
              Describe(util::FindErrorSpace(name)).c_str());
}

}  // namespace

int main() {
  util::RegisterErrorSpace(&DupFirst);
  // Must not build the name map: otherwise "dup" would stay the first one.
  Print("before", "generic");
  util::RegisterErrorSpace(&DupSecond);
  util::RegisterErrorSpace(&FakeGeneric);
  Print("first-lookup", "dup");
  Print("built", "generic");
  Print("built", "UnknownErrorSpace");
  util::RegisterErrorSpace(&DupLate);
  util::RegisterErrorSpace(&NewLate);
  util::RegisterErrorSpace(&FakeGeneric);
  Print("late", "dup");
  Print("late", "new");
  Print("late", "generic");
  Print("late", "missing");
  return 0;
}
