// Flags of the older form, whose value lives in a plain variable, adapted to
// abseil's flag registry so that it finds, reads and sets them like any flag.
#ifndef KEST_BASE_INIT_LEGACY_FLAG_H_
#define KEST_BASE_INIT_LEGACY_FLAG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/commandlineflag.h"
#include "absl/flags/internal/flag.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace murvo {

// Tells whether a candidate value, which points to a value of the flag's
// type, is acceptable for the named flag.
using LegacyFlagValidator = bool (*)(const char* flag_name, const void* value);

// A legacy flag: its value and default live in variables that the flag does
// not own. The value operations are abseil's for the type names "bool",
// "int32", "int64", "uint64", "double" and "string"; any other type parses
// nothing.
class LegacyFlag final : public absl::CommandLineFlag {
 public:
  // `type_name` carries no namespace. The variables must outlive the flag.
  LegacyFlag(const char* name, absl::string_view type_name, const char* help,
             const char* file, void* current_value, void* default_value);
  LegacyFlag(const LegacyFlag&) = delete;
  LegacyFlag& operator=(const LegacyFlag&) = delete;
  ~LegacyFlag() = default;

  absl::string_view Name() const override { return name_; }
  std::string Filename() const override;
  std::string Help() const override { return help_; }
  std::string DefaultValue() const override;
  std::string CurrentValue() const override;

  const std::string& TypeName() const { return type_name_; }
  const void* current_value() const { return current_value_; }
  // Whether a value was set since registration (or the last restore).
  bool IsModified() const;

  // Installs the validator every later value must pass. Installing the same
  // one again succeeds; a second, different one and any validator of a
  // string flag are refused with a warning.
  bool SetValidator(LegacyFlagValidator validator);

 private:
  class SavedState;
  struct ValueDeleter {
    absl::flags_internal::FlagOpFn ops;
    void operator()(void* value) const;
  };
  using Value = std::unique_ptr<void, ValueDeleter>;

  bool ParseFrom(absl::string_view value,
                 absl::flags_internal::FlagSettingMode set_mode,
                 absl::flags_internal::ValueSource source,
                 std::string& error) override;
  absl::flags_internal::FlagFastTypeId TypeId() const override;
  std::unique_ptr<absl::flags_internal::FlagStateInterface> SaveState()
      override;
  void Read(void* dst) const override;
  bool IsSpecifiedOnCommandLine() const override;
  bool ValidateInputValue(absl::string_view value) const override;
  void CheckDefaultValueParsingRoundtrip() const override;

  // Parses `text` into a new value, or gives null and sets `error`.
  Value TryParse(absl::string_view text, std::string& error) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool Validates(const void* value) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Restore(const SavedState& state);

  const std::string name_;
  const std::string type_name_;
  const std::string help_;
  const char* const file_;
  const absl::flags_internal::FlagOpFn ops_;
  const bool known_type_;

  mutable absl::Mutex mutex_;
  void* const current_value_ ABSL_PT_GUARDED_BY(mutex_);
  void* const default_value_ ABSL_PT_GUARDED_BY(mutex_);
  bool modified_ ABSL_GUARDED_BY(mutex_) = false;
  bool on_command_line_ ABSL_GUARDED_BY(mutex_) = false;
  // Counts every change of the value, so that restoring an unchanged flag
  // does nothing.
  int64_t modification_count_ ABSL_GUARDED_BY(mutex_) = 0;
  LegacyFlagValidator validator_ ABSL_GUARDED_BY(mutex_) = nullptr;
};

// What RegisterLegacyFlag fills in for one flag variable.
struct LegacyFlagHolder {
  LegacyFlag* flag = nullptr;
};

// Creates the flag, registers it with abseil's flag registry and adds it to
// the legacy flag table. `type_name` may carry a namespace ("fLI::int32").
// `help` may be null. Returns `holder`.
LegacyFlagHolder& RegisterLegacyFlag(LegacyFlagHolder& holder,
                                     const char* name, const char* type_name,
                                     const char* help, const char* file,
                                     void* current_value, void* default_value);

}  // namespace murvo

#endif  // KEST_BASE_INIT_LEGACY_FLAG_H_
