// Legacy flags over abseil's value operations, and their registration.
#include "base/init/legacy_flag.h"

#include <cstdint>
#include <string>
#include <utility>

#include "absl/base/internal/fast_type_id.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/flags/internal/registry.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/str_cat.h"
#include "base/init/legacy_flag_table.h"
#include "base/log/log.h"

namespace murvo {
namespace {

namespace fi = absl::flags_internal;

// Adapts plain variables to abseil's flag interface. RegisterLegacyFlag strips any namespace from
// the type name, creates a LegacyFlag and enters it in abseil's registry and in the address table.
// The type name selects one abseil operation function, through which the untyped value pointers
// are parsed, printed, copied and cloned. ParseFrom works on a temporary and validates it before
// touching the variable, while SaveState and Restore carry the value together with its marks and
// change count. The flag's mutex covers these steps.
struct UnknownLegacyFlagType {};

// The operations of a type the legacy form does not know: nothing parses,
// nothing is stored, and the value prints as empty.
void* NoValueOps(fi::FlagOp op, const void*, void*, void*) {
  if (op == fi::FlagOp::kFastTypeId) {
    // The id belongs to a type private to this file, so it cannot equal the id of a type that a
    // caller asks for.
    return const_cast<void*>(
        absl::base_internal::FastTypeId<UnknownLegacyFlagType>());
  }
  return nullptr;
}

struct LegacyFlagType {
  absl::string_view name;
  fi::FlagOpFn ops;
};

constexpr LegacyFlagType kLegacyFlagTypes[] = {
    {"bool", &fi::FlagOps<bool>},         {"int32", &fi::FlagOps<int32_t>},
    {"int64", &fi::FlagOps<int64_t>},     {"uint64", &fi::FlagOps<uint64_t>},
    {"double", &fi::FlagOps<double>},     {"string", &fi::FlagOps<std::string>},
};

// Names must match exactly: "int32" is found, "int32_t" gives null.
fi::FlagOpFn OpsForType(absl::string_view type_name) {
  for (const LegacyFlagType& type : kLegacyFlagTypes) {
    if (type.name == type_name) return type.ops;
  }
  return nullptr;
}

}  // namespace

// Holds its own copy of the value and a reference to the flag, so the flag must outlive it. The
// work is left to LegacyFlag::Restore, which takes the flag's mutex.
class LegacyFlag::SavedState final : public fi::FlagStateInterface {
 public:
  SavedState(LegacyFlag& flag, Value value, bool modified, bool on_command_line,
             int64_t modification_count)
      : flag_(flag),
        value_(std::move(value)),
        modified_(modified),
        on_command_line_(on_command_line),
        modification_count_(modification_count) {}

  void Restore() const override { flag_.Restore(*this); }

 private:
  friend class LegacyFlag;

  LegacyFlag& flag_;
  const Value value_;  // null for a type that stores nothing
  const bool modified_;
  const bool on_command_line_;
  const int64_t modification_count_;
};

// A void pointer carries no type, so the value has to be destroyed through the same operations
// that cloned it.
void LegacyFlag::ValueDeleter::operator()(void* value) const {
  if (value != nullptr) fi::Delete(ops, value);
}

// known_type_ reads ops_, so ops_ must stay declared before it in the class. Only the pointer
// `file` is kept, so its text must live as long as the flag; the other strings are copied.
LegacyFlag::LegacyFlag(const char* name, absl::string_view type_name,
                       const char* help, const char* file, void* current_value,
                       void* default_value)
    : name_(name),
      type_name_(type_name),
      help_(help == nullptr ? "" : help),
      file_(file),
      ops_(OpsForType(type_name) != nullptr ? OpsForType(type_name)
                                            : &NoValueOps),
      known_type_(ops_ != &NoValueOps),
      current_value_(current_value),
      default_value_(default_value) {}

std::string LegacyFlag::Filename() const {
  absl::FlagsUsageConfig config = fi::GetUsageConfig();
  if (!config.normalize_filename) return file_;
  return config.normalize_filename(file_);
}

std::string LegacyFlag::DefaultValue() const {
  absl::MutexLock lock(&mutex_);
  return fi::Unparse(ops_, default_value_);
}

std::string LegacyFlag::CurrentValue() const {
  absl::MutexLock lock(&mutex_);
  return fi::Unparse(ops_, current_value_);
}

bool LegacyFlag::IsModified() const {
  absl::MutexLock lock(&mutex_);
  return modified_;
}

// With validator A installed, A again succeeds, null removes it and succeeds, and a different B is
// refused. The current value is not checked on installation.
bool LegacyFlag::SetValidator(LegacyFlagValidator validator) {
  if (type_name_ == "string") {
    ABSL_INTERNAL_LOG(WARNING, absl::StrCat("Flag '", name_,
                                            "' of encapsulated type should not "
                                            "have a validator"));
    return false;
  }
  {
    absl::MutexLock lock(&mutex_);
    if (validator == validator_) return true;
    if (validator_ == nullptr || validator == nullptr) {
      validator_ = validator;
      return true;
    }
  }
  // Logged after the inner scope has released the mutex.
  ABSL_INTERNAL_LOG(WARNING, absl::StrCat("Ignoring SetValidator() for flag '",
                                          name_,
                                          "': validate-fn already registered"));
  return false;
}

LegacyFlag::Value LegacyFlag::TryParse(absl::string_view text,
                                       std::string& error) const {
  std::string parse_error;
  // The clone serves as a buffer of the right type to parse into, so failed input leaves the
  // flag's variable alone. An unknown type has no buffer and fails before Parse.
  Value value(known_type_ ? fi::Clone(ops_, current_value_) : nullptr,
              ValueDeleter{ops_});
  if (value == nullptr || !fi::Parse(ops_, text, value.get(), &parse_error)) {
    // Reads "specified for int32 flag 'n'" for a known type and "specified for flag 'n'" for an
    // unknown one.
    error = absl::StrCat("Illegal value '", text, "' specified for",
                         known_type_ ? " " : "", known_type_ ? type_name_ : "",
                         " flag '", name_, "'", parse_error.empty() ? "" : "; ",
                         parse_error);
    return nullptr;
  }
  return value;
}

// The validator runs with the mutex held, so it must not call a method of this flag that locks it
// again.
bool LegacyFlag::Validates(const void* value) const {
  return validator_ == nullptr || validator_(name_.c_str(), value);
}

bool LegacyFlag::ParseFrom(absl::string_view text, fi::FlagSettingMode set_mode,
                           fi::ValueSource source, std::string& error) {
  absl::MutexLock lock(&mutex_);
  // As abseil's own flags: a value set earlier wins over this one.
  if (set_mode == fi::SET_FLAG_IF_DEFAULT && modified_) return true;
  Value value = TryParse(text, error);
  if (value == nullptr) return false;
  if (!Validates(value.get())) {
    error = absl::StrCat("Failed validation of new value '", text,
                         "' for flag '", name_, "'");
    return false;
  }
  switch (set_mode) {
    case fi::SET_FLAGS_VALUE:
      fi::Copy(ops_, value.get(), current_value_);
      modified_ = true;
      ++modification_count_;
      // Later sets from other sources leave this mark on; only Restore can take it back.
      if (source == fi::kCommandLine) on_command_line_ = true;
      break;
    case fi::SET_FLAG_IF_DEFAULT:
      fi::Copy(ops_, value.get(), current_value_);
      modified_ = true;
      ++modification_count_;
      break;
    // With value and default both 3 and nothing set, a new default of 5 changes both, and
    // modified_ stays false so that a later default can move them again. Had the value been set to
    // 4, only the default would change.
    case fi::SET_FLAGS_DEFAULT:
      fi::Copy(ops_, value.get(), default_value_);
      if (!modified_) {
        fi::Copy(ops_, value.get(), current_value_);
        ++modification_count_;
      }
      break;
  }
  return true;
}

fi::FlagFastTypeId LegacyFlag::TypeId() const { return fi::FastTypeId(ops_); }

std::unique_ptr<fi::FlagStateInterface> LegacyFlag::SaveState() {
  absl::MutexLock lock(&mutex_);
  // Cloned under the same lock as the marks and the count, so that they describe one moment.
  Value value(known_type_ ? fi::Clone(ops_, current_value_) : nullptr,
              ValueDeleter{ops_});
  return std::make_unique<SavedState>(*this, std::move(value), modified_,
                                      on_command_line_, modification_count_);
}

// A state is restored only when the flag changed since it was saved, as
// abseil does for its own flags.
void LegacyFlag::Restore(const SavedState& state) {
  std::string text;
  bool valid = true;
  {
    absl::MutexLock lock(&mutex_);
    if (modification_count_ == state.modification_count_) return;
    if (state.value_ != nullptr) {
      text = fi::Unparse(ops_, state.value_.get());
      // The result only decides whether a warning is logged; the saved value is put back either
      // way.
      valid = Validates(state.value_.get());
      fi::Copy(ops_, state.value_.get(), current_value_);
    }
    modified_ = state.modified_;
    on_command_line_ = state.on_command_line_;
    // Counts up and never returns to the saved number. Saved at 2, changed to 3 and restored, the
    // count becomes 4; going back to 2 would let the next change reach 3 again and look unchanged
    // to a state saved at the first 3.
    ++modification_count_;
  }
  if (!valid) {
    LOG(WARNING) << "Saved value " << text
                 << " did not pass validation for flag " << name_;
  }
  LOG(INFO) << "Restore saved value of " << name_ << " to: " << text;
}

// Constructs a copy in `dst` instead of assigning, so `dst` must be raw storage without a live
// object.
void LegacyFlag::Read(void* dst) const {
  absl::MutexLock lock(&mutex_);
  if (known_type_) fi::CopyConstruct(ops_, current_value_, dst);
}

bool LegacyFlag::IsSpecifiedOnCommandLine() const {
  absl::MutexLock lock(&mutex_);
  return on_command_line_;
}

// Takes the same parse and validation steps as ParseFrom but drops the value and the error text,
// leaving the flag as it was.
bool LegacyFlag::ValidateInputValue(absl::string_view text) const {
  absl::MutexLock lock(&mutex_);
  std::string error;
  Value value = TryParse(text, error);
  return value != nullptr && Validates(value.get());
}

// Prints the default and parses that text into a clone, so the default itself is not overwritten.
// Unknown types are skipped because their parsing cannot succeed.
void LegacyFlag::CheckDefaultValueParsingRoundtrip() const {
  if (!known_type_) return;
  std::string text;
  std::string error;
  bool parsed;
  {
    absl::MutexLock lock(&mutex_);
    text = fi::Unparse(ops_, default_value_);
    Value value(fi::Clone(ops_, default_value_), ValueDeleter{ops_});
    parsed = fi::Parse(ops_, text, value.get(), &error);
  }
  if (!parsed) {
    ABSL_INTERNAL_LOG(
        FATAL, absl::StrCat("Flag ", name_, " (from ", Filename(),
                            "): string form of default value '", text,
                            "' could not be parsed; error=", error));
  }
}

LegacyFlagHolder& RegisterLegacyFlag(LegacyFlagHolder& holder,
                                     const char* name, const char* type_name,
                                     const char* help, const char* file,
                                     void* current_value, void* default_value) {
  absl::string_view type = type_name;
  // For "fLI::int32" the last colon is at index 4, so five characters are removed and "int32"
  // remains.
  if (size_t colon = type.rfind(':'); colon != absl::string_view::npos) {
    type.remove_prefix(colon + 1);
  }
  // Only logged: the flag is still registered, so its name is found, but setting it reports an
  // illegal value.
  if (OpsForType(type) == nullptr) {
    LOG(ERROR) << "Unknown flag type '" << type << "'";
  }
  // Never deleted, because the holder and the table keep plain pointers to it and abseil's
  // registry refers to it as well.
  holder.flag =
      new LegacyFlag(name, type, help, file, current_value, default_value);
  fi::RegisterCommandLineFlag(*holder.flag, /*filename=*/nullptr);
  LegacyFlagTable::Global().Add(holder.flag);
  return holder;
}

}  // namespace murvo
