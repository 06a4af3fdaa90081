// Tests of the start-up initialiser registry and its two "module" entries.
#include "base/init/initializer_registry.h"

#include "gtest/gtest.h"

namespace murvo {
namespace {

// Checks lookup, the recorded fields and the fatal duplicate cases. Two tests read the
// process-wide registry and expect two "module" entries that no test adds, so these must be
// registered before the test bodies run. The others use a registry of their own, which keeps their
// entries out of the shared one.
void Nothing() {}

TEST(InitializerRegistryTest, StartUpRecordsTheCommandLineModules) {
  for (const char* name :
       {"command_line_flags_parsing", "command_line_flags_parsed"}) {
    SCOPED_TRACE(name);
    const Initializer* init = InitializerRegistry::Global().Find("module", name);
    // Stops the test here on null, because the lines below dereference the pointer.
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->type(), "module");
    EXPECT_EQ(init->name(), name);
    EXPECT_NE(init->function(), nullptr);
    EXPECT_FALSE(init->done());
  }
}

TEST(InitializerRegistryDeathTest, RunningACommandLineModuleFails) {
  for (const char* name :
       {"command_line_flags_parsing", "command_line_flags_parsed"}) {
    SCOPED_TRACE(name);
    const Initializer* init = InitializerRegistry::Global().Find("module", name);
    ASSERT_NE(init, nullptr);
    // The expected text is a regular expression, so the literal parentheses and the final dot are
    // escaped.
    EXPECT_DEATH(init->function()(),
                 std::string("Check failed: .* Can't call "
                             "REQUIRE_MODULE_INITIALIZED\\(") +
                     name + "\\): InitVostra does it for you\\.");
  }
}

TEST(InitializerRegistryTest, RegistersByTypeAndName) {
  InitializerRegistry registry;
  Initializer first;
  Initializer same_name_other_type;
  EXPECT_EQ(registry.Register(&first, "module", "x", &Nothing), &first);
  // The same name is accepted twice because names need to be unique only within a type.
  EXPECT_EQ(registry.Register(&same_name_other_type, "other", "x", &Nothing),
            &same_name_other_type);
  EXPECT_EQ(first.type(), "module");
  EXPECT_EQ(first.name(), "x");
  EXPECT_EQ(first.function(), &Nothing);
  EXPECT_EQ(registry.Find("module", "x"), &first);
  EXPECT_EQ(registry.Find("other", "x"), &same_name_other_type);
  EXPECT_EQ(registry.Find("module", "y"), nullptr);
  // An unknown type and an unknown name leave Find by different returns, so both are tried.
  EXPECT_EQ(registry.Find("none", "x"), nullptr);
}

TEST(InitializerRegistryDeathTest, DuplicatesEndTheProcess) {
  InitializerRegistry registry;
  Initializer first;
  Initializer second;
  registry.Register(&first, "module", "x", &Nothing);
  // The statement runs in a child process, so the parent's registry still holds only the first
  // object for the next check.
  EXPECT_DEATH(registry.Register(&second, "module", "x", &Nothing),
               "Check failed: idata->initializer_obj == init There is more "
               "than one initializer with name 'x'");
  EXPECT_DEATH(registry.Register(&first, "module", "x", &Nothing),
               "Check failed: !idata->initializer_obj_constructed : Multiple "
               "occurrences of initializer 'x'");
}

}  // namespace
}  // namespace murvo
