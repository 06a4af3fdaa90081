// Where the service stand-ins write their readable lines: standard output in
// the program, a collector in tests. Called from the servers' threads.
#ifndef KEST_TOOLS_SERVICES_PRINT_LINE_H_
#define KEST_TOOLS_SERVICES_PRINT_LINE_H_

#include <functional>
#include <string>

namespace kest::services {

// Must be safe to call from several threads at once.
using PrintLine = std::function<void(const std::string& line)>;

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_PRINT_LINE_H_
