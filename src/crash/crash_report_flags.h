// Deployment setting of crash reporting: the crash-report service's host.
#ifndef KEST_CRASH_CRASH_REPORT_FLAGS_H_
#define KEST_CRASH_CRASH_REPORT_FLAGS_H_

#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(std::string, crash_report_service_host);

#endif  // KEST_CRASH_CRASH_REPORT_FLAGS_H_
