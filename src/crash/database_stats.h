// The counts that the report-database status hands back.
#ifndef KEST_CRASH_DATABASE_STATS_H_
#define KEST_CRASH_DATABASE_STATS_H_

#include <cstdint>

namespace crash_reporter {

struct DatabaseStats {
  int32_t pending = 0;   // pending reports not marked uploaded
  int32_t uploaded = 0;  // completed reports marked uploaded
  int32_t skipped = 0;   // completed reports not marked uploaded
};

struct UploadCount {
  int32_t uploaded = 0;
  int32_t not_uploaded = 0;
};

}  // namespace crash_reporter

#endif  // KEST_CRASH_DATABASE_STATS_H_
