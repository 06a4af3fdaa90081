// Tests of the legacy-style flags: registration with abseil's registry, the
// texts of failed parses and validations, restores, and the address table.
#include "base/init/legacy_flag.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "base/init/init_vostra.h"
#include "base/init/legacy_flag_table.h"
#include "base/log/log_entry.h"
#include "base/log/log_sink.h"
#include "base/log/log_sink_registry.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace murvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Flags of this test, registered at start-up like the library's own.
int32_t FLAGS_legacy_test_even = 1;
// Validator relies on this flag starting at the odd value 1: IsEven rejects it, which is what
// brings out the message about the saved value.
int32_t default_legacy_test_even = 1;
std::string FLAGS_legacy_test_name = "x";
std::string default_legacy_test_name = "x";
// Plain storage for a flag whose registered type name has nothing to do with uint64_t;
// UnknownTypeParsesNothing checks that it stays 0.
uint64_t FLAGS_legacy_test_widget = 0;
uint64_t default_legacy_test_widget = 0;

// Holders and value variables stand above the registrations because namespace-scope objects of one
// file are initialised in order of definition. Tests later reach the flag object itself through
// the holder's flag member.
LegacyFlagHolder even_holder;
LegacyFlagHolder name_holder;
LegacyFlagHolder widget_holder;
// Binding a reference to the result makes the call run during static initialisation, so the flag
// is in the registry before a test looks it up by name.
[[maybe_unused]] const LegacyFlagHolder& even_registration =
    RegisterLegacyFlag(even_holder, "legacy_test_even", "fLI::int32",
                       "An even number.", __FILE__, &FLAGS_legacy_test_even,
                       &default_legacy_test_even);
// The null help text is deliberate input: StringFlagsTakeNoValidator expects Help() to give an
// empty string for it.
[[maybe_unused]] const LegacyFlagHolder& name_registration =
    RegisterLegacyFlag(name_holder, "legacy_test_name", "string", nullptr,
                       __FILE__, &FLAGS_legacy_test_name,
                       &default_legacy_test_name);
[[maybe_unused]] const LegacyFlagHolder& widget_registration =
    RegisterLegacyFlag(widget_holder, "legacy_test_widget", "fancy::Widget",
                       "Of a type the legacy form does not know.", __FILE__,
                       &FLAGS_legacy_test_widget, &default_legacy_test_widget);

// A validator gets an untyped pointer to the candidate value, so the cast is right only for int32
// flags. A value of 3 leaves remainder 1 and is refused; 4 leaves 0 and passes.
bool IsEven(const char*, const void* value) {
  return *static_cast<const int32_t*>(value) % 2 == 0;
}

// Serves as a second, different function for SetValidator() to refuse.
bool IsPositive(const char*, const void* value) {
  return *static_cast<const int32_t*>(value) > 0;
}

// Collects the text of every entry logged while it is registered.
class CapturingSink : public absl::LogSink {
 public:
  CapturingSink() { absl::AddLogSink(this); }
  // The destructor body runs before the members are destroyed, so the sink is unregistered while
  // mutex_ and lines_ still exist.
  ~CapturingSink() override { absl::RemoveLogSink(this); }

  void Send(const absl::LogEntry& entry) override {
    absl::MutexLock lock(&mutex_);
    lines_.push_back(std::string(1, absl::LogSeverityName(entry.log_severity())[0]) +
                     " " + std::string(entry.text_message()));
  }

  // Returns a copy made under the lock, so a matcher works on a snapshot that later entries can't
  // change.
  std::vector<std::string> lines() const {
    absl::MutexLock lock(&mutex_);
    return lines_;
  }

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mutex_);
};

// Aborts on an unknown name because a reference can't be null and gtest's ASSERT macros can't be
// used in a function that returns a value.
absl::CommandLineFlag& Flag(const char* name) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  if (flag == nullptr) std::abort();
  return *flag;
}

struct StartUpLegacyFlagCase {
  const char* name;
  const int32_t* value;
  const char* default_text;
};

// Expects current values to equal the defaults, so every test that parses one of these flags must
// put it back, which the others do with a FlagSaver.
TEST(LegacyFlagTest, StartUpFlagsAreFoundWithTypeAndDefault) {
  const StartUpLegacyFlagCase cases[] = {
      {"temp_bad_calls_before_init_vostra_returns_action",
       &FLAGS_temp_bad_calls_before_init_vostra_returns_action, "3"},
      {"temp_grandfathered_bad_calls_before_init_vostra_returns_action",
       &FLAGS_temp_grandfathered_bad_calls_before_init_vostra_returns_action,
       "-1"},
  };
  for (const StartUpLegacyFlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(c.name);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->Name(), c.name);
    EXPECT_TRUE(flag->IsOfType<int32_t>());
    EXPECT_FALSE(flag->IsOfType<int64_t>());
    EXPECT_EQ(flag->DefaultValue(), c.default_text);
    EXPECT_EQ(flag->CurrentValue(), c.default_text);
    EXPECT_EQ(flag->TryGet<int32_t>(), std::atoi(c.default_text));
    EXPECT_TRUE(absl::EndsWith(flag->Filename(), "/init_vostra.cc"))
        << flag->Filename();
    EXPECT_FALSE(flag->Help().empty());
    // The lookup by variable address must give the same object as the lookup by name.
    EXPECT_EQ(LegacyFlagTable::Global().Find(c.value), flag);
  }
}

TEST(LegacyFlagTest, ParsingThroughTheRegistry) {
  // Puts the flag back to 3 at the end of the test; without it the 7 parsed below would leak into
  // tests that expect the default.
  absl::FlagSaver saver;
  absl::CommandLineFlag& flag =
      Flag("temp_bad_calls_before_init_vostra_returns_action");
  std::string error;
  // A failed parse must leave the variable alone, hence the check for 3 after the error text.
  EXPECT_FALSE(flag.ParseFrom("abc", &error));
  EXPECT_EQ(error,
            "Illegal value 'abc' specified for int32 flag "
            "'temp_bad_calls_before_init_vostra_returns_action'");
  EXPECT_EQ(FLAGS_temp_bad_calls_before_init_vostra_returns_action, 3);

  ASSERT_TRUE(flag.ParseFrom("7", &error)) << error;
  EXPECT_EQ(FLAGS_temp_bad_calls_before_init_vostra_returns_action, 7);
  EXPECT_EQ(flag.CurrentValue(), "7");
  EXPECT_EQ(flag.DefaultValue(), "3");
}

TEST(LegacyFlagTest, RestoringGoesBackToTheSavedValueAndSaysSo) {
  // Declared outside the block so that it is still registered when the saver's destructor restores
  // the flag and logs.
  CapturingSink sink;
  {
    absl::FlagSaver saver;
    std::string error;
    ASSERT_TRUE(Flag("temp_bad_calls_before_init_vostra_returns_action")
                    .ParseFrom("9", &error));
  }
  EXPECT_EQ(FLAGS_temp_bad_calls_before_init_vostra_returns_action, 3);
  // ElementsAre also proves that only the changed flag is reported: 9 went back to 3, and no other
  // flag adds a line.
  EXPECT_THAT(sink.lines(),
              ElementsAre("I Restore saved value of "
                          "temp_bad_calls_before_init_vostra_returns_action "
                          "to: 3"));
}

TEST(LegacyFlagTest, UnchangedFlagsAreNotRestored) {
  CapturingSink sink;
  { absl::FlagSaver saver; }
  EXPECT_THAT(sink.lines(), IsEmpty());
}

// One test, as a validator stays installed for the life of the process.
TEST(LegacyFlagTest, Validator) {
  // SetValidator() is called on the LegacyFlag from the holder, while parsing below goes through
  // abseil's registry; both act on the same flag.
  LegacyFlag& flag = *even_holder.flag;
  CapturingSink sink;
  // Installing the same function twice succeeds silently; a different one is refused and the first
  // stays. Three calls therefore log a single line.
  ASSERT_TRUE(flag.SetValidator(&IsEven));
  EXPECT_TRUE(flag.SetValidator(&IsEven));
  EXPECT_FALSE(flag.SetValidator(&IsPositive));
  EXPECT_THAT(sink.lines(),
              ElementsAre("W Ignoring SetValidator() for flag "
                          "'legacy_test_even': validate-fn already registered"));

  absl::CommandLineFlag& registered = Flag("legacy_test_even");
  std::string error;
  {
    absl::FlagSaver saver;  // saves 1, which the validator now rejects
    EXPECT_FALSE(registered.ParseFrom("3", &error));
    EXPECT_EQ(error,
              "Failed validation of new value '3' for flag 'legacy_test_even'");
    EXPECT_EQ(FLAGS_legacy_test_even, 1);
    // The accepted 4 makes the flag differ from the saved 1, so the saver has something to restore
    // at the end of the block.
    ASSERT_TRUE(registered.ParseFrom("4", &error)) << error;
    EXPECT_EQ(FLAGS_legacy_test_even, 4);
  }
  EXPECT_EQ(FLAGS_legacy_test_even, 1);
  // The wildcard stands for the SetValidator() warning checked above. The saved 1 is odd, so
  // restoring warns about it first and then writes it back all the same.
  EXPECT_THAT(
      sink.lines(),
      ElementsAre(
          testing::_,
          "W Saved value 1 did not pass validation for flag legacy_test_even",
          "I Restore saved value of legacy_test_even to: 1"));
}

TEST(LegacyFlagTest, StringFlagsTakeNoValidator) {
  CapturingSink sink;
  // The validator is refused and not kept, so "a b" parses below without IsEven ever reading a
  // std::string as an int32_t.
  EXPECT_FALSE(name_holder.flag->SetValidator(&IsEven));
  EXPECT_THAT(sink.lines(),
              ElementsAre("W Flag 'legacy_test_name' of encapsulated type "
                          "should not have a validator"));
  absl::FlagSaver saver;
  absl::CommandLineFlag& flag = Flag("legacy_test_name");
  EXPECT_TRUE(flag.IsOfType<std::string>());
  EXPECT_EQ(flag.Help(), "");
  std::string error;
  ASSERT_TRUE(flag.ParseFrom("a b", &error)) << error;
  EXPECT_EQ(FLAGS_legacy_test_name, "a b");
}

TEST(LegacyFlagTest, UnknownTypeParsesNothing) {
  LegacyFlag& flag = *widget_holder.flag;
  // Registered as "fancy::Widget": the qualifier is dropped from the type name.
  EXPECT_EQ(flag.TypeName(), "Widget");
  absl::CommandLineFlag& registered = Flag("legacy_test_widget");
  // The variable really is a uint64_t, but the flag must not claim so, since it knows only the
  // unrecognised type name.
  EXPECT_FALSE(registered.IsOfType<uint64_t>());
  EXPECT_FALSE(registered.TryGet<uint64_t>().has_value());
  EXPECT_EQ(registered.CurrentValue(), "");
  std::string error;
  // Even a text that would fit the variable is refused, and the message names no type, unlike the
  // one for int32 flags.
  EXPECT_FALSE(registered.ParseFrom("5", &error));
  EXPECT_EQ(error, "Illegal value '5' specified for flag 'legacy_test_widget'");
  EXPECT_EQ(FLAGS_legacy_test_widget, 0u);
}

// EXPECT_EXIT runs the block in a child process, so this flag never enters the registry the other
// tests use. Reaching exit code 0 shows that the unknown type is reported on standard error
// without ending the process.
TEST(LegacyFlagDeathTest, UnknownTypeIsReportedAtRegistration) {
  EXPECT_EXIT(
      {
        static int64_t value = 0;
        static int64_t default_value = 0;
        static LegacyFlagHolder holder;
        RegisterLegacyFlag(holder, "legacy_test_gadget", "gadget", "", __FILE__,
                           &value, &default_value);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "Unknown flag type 'gadget'");
}

TEST(LegacyFlagTableTest, FindsFlagsSharingABucket) {
  // 163 values apart, so every flag lands in the same bucket.
  static int32_t values[6 * LegacyFlagTable::kBucketCount];
  static int32_t default_value = 0;
  LegacyFlagTable table;
  // Owning pointers keep each flag at a fixed address while the vector grows, which the raw
  // pointers handed to the table need.
  std::vector<std::unique_ptr<LegacyFlag>> flags;
  for (int i = 0; i < 6; ++i) {
    flags.push_back(std::make_unique<LegacyFlag>(
        "f", "int32", "", __FILE__, &values[i * LegacyFlagTable::kBucketCount],
        &default_value));
    table.Add(flags.back().get());
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(table.Find(&values[i * LegacyFlagTable::kBucketCount]),
              flags[i].get());
  }
  // An address inside the array that was never added finds nothing, and neither does the address
  // of a default: only the current value's address is a key.
  EXPECT_EQ(table.Find(&values[1]), nullptr);
  EXPECT_EQ(table.Find(&default_value), nullptr);
}

// The step is a quarter of the size rounded up: 6 / 4 = 1.5 becomes 2 and gives 8, while 100 gives
// 125. Rounding up makes even size 1 grow, to 2.
TEST(LegacyFlagTableTest, FullBucketsGrowByAQuarter) {
  struct Case {
    size_t size;
    size_t capacity;
  };
  const Case cases[] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {6, 8}, {8, 10},
                        {100, 125}};
  for (const Case& c : cases) {
    EXPECT_EQ(GrownBucketCapacity(c.size), c.capacity) << c.size;
  }
}

}  // namespace
}  // namespace murvo
