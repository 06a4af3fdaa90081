// The "module" initialisers that stand for command-line parsing. Start-up
// never parses a command line, so running either of them is a fault.
#include "base/init/initializer_registry.h"
#include "base/log/check.h"

namespace murvo {
namespace {

Initializer command_line_flags_parsing;
Initializer command_line_flags_parsed;

void RequireCommandLineFlagsParsing() {
  CHECK(command_line_flags_parsing.done())
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): "
         "InitVostra does it for you.";
}

void RequireCommandLineFlagsParsed() {
  CHECK(command_line_flags_parsed.done())
      << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): "
         "InitVostra does it for you.";
}

[[maybe_unused]] Initializer* const parsing_registration =
    RegisterInitializer(&command_line_flags_parsing, "module",
                        "command_line_flags_parsing",
                        &RequireCommandLineFlagsParsing);
[[maybe_unused]] Initializer* const parsed_registration =
    RegisterInitializer(&command_line_flags_parsed, "module",
                        "command_line_flags_parsed",
                        &RequireCommandLineFlagsParsed);

}  // namespace
}  // namespace murvo
