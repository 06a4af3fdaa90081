// The crash-report service host flag, defaulted from the build.
#include "crash/crash_report_flags.h"

#include "absl/flags/flag.h"

#ifndef KEST_CRASH_REPORT_SERVICE_HOST
#define KEST_CRASH_REPORT_SERVICE_HOST "localhost"
#endif

ABSL_FLAG(std::string, crash_report_service_host, KEST_CRASH_REPORT_SERVICE_HOST,
          "Host, and optionally port, of the crash-report service.");
