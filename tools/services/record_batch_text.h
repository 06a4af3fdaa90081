// The readable one-line form of a recorder's log event: the record batch in
// its source extension (session, invariants, records with their codes by
// name) and what travelled with it.
#ifndef KEST_TOOLS_SERVICES_RECORD_BATCH_TEXT_H_
#define KEST_TOOLS_SERVICES_RECORD_BATCH_TEXT_H_

#include <string>

#include "eventlog/proto/clientanalytics.pb.h"

namespace kest::services {

// The log source whose events carry record batches.
inline constexpr int kRecorderLogSource = 2386;

// "batch: session <id> started <usec> us, ..." for an event of a recorder's
// request; "batch: source extension of <n> bytes does not parse" when the
// bytes are not a record batch.
std::string RecordBatchLine(
    const wireless_halvern_kest_kestlog::LogRequest& request,
    const wireless_halvern_kest_kestlog::LogEvent& event);

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_RECORD_BATCH_TEXT_H_
