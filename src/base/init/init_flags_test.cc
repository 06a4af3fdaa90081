// Tests of the flags registered at start-up: names, types, defaults, files,
// retired names, and what their update callbacks change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/internal/cord_internal.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/strings/match.h"
#include "base/init/log_file_flags.h"
#include "base/init/proc_maps_flags.h"
#include "base/init/trace_context_flags.h"
#include "base/log/globals.h"
#include "base/log/stack_trace_text.h"
#include "gtest/gtest.h"

namespace murvo {
namespace {

// Checks the start-up flags through abseil's registry, by name, so the test needs no declaration
// of the flag variables. A table covers type, default and defining file; later tests set flags as
// text and look at the settings behind them. Flags and settings are shared by the whole process,
// so tests that change them use a fixture that puts both back, and the default checks depend on
// that.
template <typename T>
bool IsOf(const absl::CommandLineFlag& flag) {
  return flag.IsOfType<T>();
}

// One row of the table below.
struct FlagCase {
  const char* name;
  // A plain function pointer hides the flag's type, so that rows for strings, bools and integers
  // fit in one constexpr array.
  bool (*has_type)(const absl::CommandLineFlag&);
  const char* default_text;  // null: taken from the environment
  const char* file;          // base name of the defining source file
};

// A null default marks the four flags whose value depends on the environment the test runs in;
// their type and file are still checked. A changed default or a flag moved to another file needs
// its row changed too.
constexpr FlagCase kFlagCases[] = {
    {"uid", &IsOf<std::string>, "", "init_vostra"},
    {"gid", &IsOf<std::string>, "=uid", "init_vostra"},
    {"nice_priority_level", &IsOf<int32_t>, "0", "init_vostra"},
    {"syslog_on_start", &IsOf<bool>, "true", "init_vostra"},
    {"data_version", &IsOf<std::string>, "", "init_vostra"},
    {"chroot", &IsOf<std::string>, "", "init_vostra_flags"},
    {"silent_init", &IsOf<bool>, "false", "init_vostra_flags"},
    {"mlock_style", &IsOf<std::string>, "", "mlock_flags"},
    {"virtual_memory_limit_mb", &IsOf<int32_t>, "0", "resource_flags"},
    {"synch_check_invariants", &IsOf<bool>, "false", "abseil_glue_flags"},
    {"synch_deadlock_detection", &IsOf<int32_t>, nullptr, "abseil_glue_flags"},
    {"cordz_mean_interval", &IsOf<int32_t>, "50000", "abseil_glue_flags"},
    {"cord_steals_from_rvalue_strings", &IsOf<bool>, "false",
     "abseil_glue_flags"},
    {"cord_shallow_subcords", &IsOf<bool>, "false", "abseil_glue_flags"},
    {"hashtablez_sample_enabled", &IsOf<bool>, "true", "abseil_glue_flags"},
    {"hashtablez_sample_parameter", &IsOf<int32_t>, "1024",
     "abseil_glue_flags"},
    {"hashtablez_max_samples", &IsOf<int32_t>, "1048576", "abseil_glue_flags"},
    {"pbarenaz_sample_enabled", &IsOf<bool>, "true", "protobuf_glue_flags"},
    {"pbarenaz_sample_parameter", &IsOf<int32_t>, "1024",
     "protobuf_glue_flags"},
    {"pbarenaz_max_samples", &IsOf<int32_t>, "1048576", "protobuf_glue_flags"},
    {"rpc_trace_context_annotations_enabled", &IsOf<bool>, "false",
     "trace_context_flags"},
    {"rpc_trace_context_propagation_enabled", &IsOf<bool>, "true",
     "trace_context_flags"},
    {"rpc_trace_context_verbose_annotations", &IsOf<bool>, "false",
     "trace_context_flags"},
    {"dump_all_maps_on_failure", &IsOf<bool>, "false", "examine_stack_flags"},
    {"symbolize_stacktrace", &IsOf<bool>, "true", "examine_stack_flags"},
    {"skip_address_map", &IsOf<bool>, "false", "examine_stack_flags"},
    {"dump_stack_frames_limit", &IsOf<int>, "128", "examine_stack_flags"},
    {"procfs_prefix", &IsOf<std::string>, "", "proc_maps_flags"},
    {"log_dir", &IsOf<std::string>, nullptr, "log_file_flags"},
    {"log_link", &IsOf<std::string>, "", "log_file_flags"},
    {"logtostderr", &IsOf<bool>, nullptr, "log_file_flags"},
    {"alsologtostderr", &IsOf<bool>, nullptr, "log_file_flags"},
    {"logbuflevel", &IsOf<int>, "0", "log_file_flags"},
    {"threaded_logging", &IsOf<bool>, "true", "log_file_flags"},
};

TEST(StartUpFlagsTest, RegisteredWithTypeDefaultAndFile) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(c.name);
    // Fatal, because the checks below dereference the pointer.
    ASSERT_NE(flag, nullptr);
    EXPECT_FALSE(flag->IsRetired());
    EXPECT_TRUE(c.has_type(*flag));
    if (c.default_text != nullptr) {
      EXPECT_EQ(flag->DefaultValue(), c.default_text);
      // Holds only while nothing has set the flag, so a test that changes one must restore it.
      EXPECT_EQ(flag->CurrentValue(), c.default_text);
    }
    // The leading slash makes the whole base name count: "/init_vostra.cc" does not match a file
    // whose name merely ends in "init_vostra.cc".
    EXPECT_TRUE(absl::EndsWith(flag->Filename(), std::string("/") + c.file + ".cc"))
        << flag->Filename();
    EXPECT_FALSE(flag->Help().empty());
  }
}

TEST(StartUpFlagsTest, RetiredNamesAreAcceptedAndIgnored) {
  for (const char* name : {"b_26741429_log_level", "enable_absl_hardening",
                           "cord_enable_btree", "cord_enable_ring_buffer"}) {
    SCOPED_TRACE(name);
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    ASSERT_NE(flag, nullptr);
    // A retired name is still found in the registry, so the lookup alone would not tell it from a
    // live flag.
    EXPECT_TRUE(flag->IsRetired());
  }
}

// Abseil's own defaults leave the hash-table sampler off; the flag's callback
// at registration turns it on.
TEST(StartUpFlagsTest, CallbacksPushDefaultsAtRegistration) {
  // These read the settings rather than the flags, so they fail if a callback is missing even when
  // the flag's default is right.
  EXPECT_TRUE(absl::container_internal::IsHashtablezEnabled());
  EXPECT_EQ(absl::container_internal::GetHashtablezSampleParameter(), 1024);
  EXPECT_EQ(absl::container_internal::GetHashtablezMaxSamples(), 1048576);
  EXPECT_EQ(absl::cord_internal::get_cordz_mean_interval(), 50000);
  EXPECT_FALSE(absl::cord_internal::shallow_subcords_enabled.load());
  EXPECT_EQ(StackTraceFrameLimit(), 128);
  EXPECT_TRUE(SymbolizeStackTrace());
  EXPECT_FALSE(RpcTraceContextAnnotationsEnabled());
  EXPECT_EQ(ProcfsPrefix(), "");
  EXPECT_EQ(LogBufLevel(), 0);
}

// Sets a flag from text, as a command line would, which also runs its update callback. The
// assertions return from this helper only; the calling test goes on after a failure.
void SetThroughRegistry(const char* name, const char* value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  ASSERT_NE(flag, nullptr) << name;
  std::string error;
  ASSERT_TRUE(flag->ParseFrom(value, &error)) << name << ": " << error;
}

// Restores every flag, and with it (through the callbacks) the settings they
// push, and the stderr threshold.
class FlagCallbackTest : public testing::Test {
 protected:
  // The order matters: restoring the flags runs their callbacks, and those of the stderr flags can
  // move the threshold, so the saved threshold is put back last.
  void TearDown() override {
    saver_.reset();
    absl::SetStderrThreshold(threshold_);
  }

  // Taken when the fixture is built, before the test body can change a flag. GoogleTest builds a
  // new fixture for each test.
  const absl::LogSeverityAtLeast threshold_ = absl::StderrThreshold();
  // Optional so that TearDown can trigger the restore itself. Left to the destructor, it would run
  // after the threshold was put back and could change it again.
  std::optional<absl::FlagSaver> saver_{std::in_place};
};

// `took_effect` must be false under the flag's default, because the test also expects false once
// the flag is restored.
struct CallbackCase {
  const char* flag;
  const char* value;
  std::function<bool()> took_effect;
};

// Covers the way in and the way back. For cordz_mean_interval the setting goes from 50000 to 1234
// and then has to leave 1234 again.
TEST_F(FlagCallbackTest, NewValueReachesItsSetting) {
  const CallbackCase cases[] = {
      {"cordz_mean_interval", "1234",
       [] { return absl::cord_internal::get_cordz_mean_interval() == 1234; }},
      {"cord_shallow_subcords", "true",
       [] { return absl::cord_internal::shallow_subcords_enabled.load(); }},
      {"hashtablez_sample_enabled", "false",
       [] { return !absl::container_internal::IsHashtablezEnabled(); }},
      {"hashtablez_sample_parameter", "77",
       [] {
         return absl::container_internal::GetHashtablezSampleParameter() == 77;
       }},
      {"hashtablez_max_samples", "99",
       [] { return absl::container_internal::GetHashtablezMaxSamples() == 99; }},
      {"rpc_trace_context_annotations_enabled", "true",
       [] { return RpcTraceContextAnnotationsEnabled(); }},
      {"procfs_prefix", "/host", [] { return ProcfsPrefix() == "/host"; }},
      {"logbuflevel", "2", [] { return LogBufLevel() == 2; }},
      {"symbolize_stacktrace", "false", [] { return !SymbolizeStackTrace(); }},
      {"dump_stack_frames_limit", "5",
       [] { return StackTraceFrameLimit() == 5; }},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(c.flag);
    // A saver for each case, inside the fixture's own, keeps one case's value from reaching the
    // next.
    std::optional<absl::FlagSaver> saver(std::in_place);
    SetThroughRegistry(c.flag, c.value);
    EXPECT_TRUE(c.took_effect());
    // Destroying the saver restores the flag and runs its callback again, which the next check
    // relies on.
    saver.reset();
    EXPECT_FALSE(c.took_effect()) << "not restored with the flag";
  }
}

// A prefix is set first, so the final check can pass only if the empty value reaches the setting
// as well.
TEST_F(FlagCallbackTest, EmptyProcfsPrefixClearsIt) {
  SetThroughRegistry("procfs_prefix", "/host");
  SetThroughRegistry("procfs_prefix", "");
  EXPECT_EQ(ProcfsPrefix(), "");
}

// `before` is the threshold in force just before each of the two flags is set, and `after` is the
// one expected once both are.
struct ThresholdCase {
  absl::LogSeverityAtLeast before;
  const char* alsologtostderr;
  const char* logtostderr;  // set last
  absl::LogSeverityAtLeast after;
};

// Either flag being true gives INFO. With both false the threshold is raised to ERROR if it was
// lower, so INFO and WARNING become ERROR while FATAL stays. The second case sets logtostderr to
// false last and still expects INFO, so that flag's callback has to take alsologtostderr into
// account.
TEST_F(FlagCallbackTest, LogToStderrFlagsSetTheStderrThreshold) {
  using S = absl::LogSeverityAtLeast;
  const ThresholdCase cases[] = {
      {S::kError, "false", "true", S::kInfo},
      {S::kFatal, "true", "false", S::kInfo},
      {S::kInfo, "false", "false", S::kError},
      {S::kWarning, "false", "false", S::kError},
      {S::kFatal, "false", "false", S::kFatal},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alsologtostderr << " " << c.logtostderr
                                    << " from " << static_cast<int>(c.before));
    absl::SetStderrThreshold(c.before);
    SetThroughRegistry("alsologtostderr", c.alsologtostderr);
    // Undoes what the first callback did, so the result comes from the last one alone. In the
    // second case the first callback may already have lowered FATAL to INFO, which would hide a
    // last callback that does nothing.
    absl::SetStderrThreshold(c.before);
    SetThroughRegistry("logtostderr", c.logtostderr);
    // Only the end state is compared; the threshold after the first flag is not checked.
    EXPECT_EQ(absl::StderrThreshold(), c.after);
  }
}

}  // namespace
}  // namespace murvo
