// Serializing a log request together with a batch of events without first
// copying the events into the request.
#ifndef KEST_EVENTLOG_LOG_REQUEST_SERIALIZATION_H_
#define KEST_EVENTLOG_LOG_REQUEST_SERIALIZATION_H_

#include <string>
#include <vector>

#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/store/log_event_set.h"

namespace wireless_halvern_kest_kestlog {

// The bytes that serializing `request` would give after appending a copy of
// each of `events` to its `log_event`: the fields numbered below `log_event`,
// then the events, then the other fields, as generated code orders them.
// `request` holds no events, extensions or unknown fields.
std::string SerializeLogRequest(LogRequest request,
                                const std::vector<LogEvent>& events);

// The same for the events of `events`' GetLogEvents; a set of the in-memory
// store gives its events' bytes without parsing them.
std::string SerializeLogRequest(LogRequest request, const LogEventSet& events);

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_LOG_REQUEST_SERIALIZATION_H_
