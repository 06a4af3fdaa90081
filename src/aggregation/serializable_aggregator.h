// SerializableAggregator: the base of every aggregator, which writes its whole
// state into an AggregatorStateProto and absorbs a peer's state.
#ifndef KEST_AGGREGATION_SERIALIZABLE_AGGREGATOR_H_
#define KEST_AGGREGATION_SERIALIZABLE_AGGREGATOR_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "aggregation/proto/aggregator.pb.h"
#include "base/status/source_location.h"

namespace dist_proc {
namespace aggregation {

// Each operation comes as a bool form and a status form; the status forms
// carry a `Status` suffix because C++ cannot overload on the result alone.
// A concrete class overrides the bool form and may override the status form;
// the default status form turns false into INTERNAL, the reason being only in
// the ERROR log line that the bool form wrote. Not thread-safe.
class SerializableAggregator {
 public:
  SerializableAggregator() = default;
  SerializableAggregator(const SerializableAggregator&) = delete;
  SerializableAggregator& operator=(const SerializableAggregator&) = delete;
  virtual ~SerializableAggregator() = default;

  // Back to the state of a fresh aggregator with the same parameters.
  virtual void Reset() = 0;

  // Absorbs a peer's state; false when the state is refused.
  virtual bool MergeFromProto(const AggregatorStateProto& state) = 0;
  // INTERNAL "MergeFromProto returned false; see ERROR log" for false.
  virtual absl::Status MergeFromProtoStatus(const AggregatorStateProto& state);

  // Overwrites `*state` with this aggregator's state; false on failure.
  virtual bool SerializeToProto(AggregatorStateProto* state) = 0;
  // INTERNAL "SerializeToProto returned false; see ERROR log" for false.
  virtual absl::Status SerializeToProtoStatus(AggregatorStateProto* state);

  // Bytes held, the object itself included.
  virtual int64_t MemoryUsage() const = 0;
};

// Makes an aggregator from a state, the state's contents already merged in.
using SerializableAggregatorFactory =
    std::function<absl::StatusOr<std::unique_ptr<SerializableAggregator>>(
        const AggregatorStateProto& state)>;

// An aggregator that stays empty until its first successful MergeFromProto,
// which builds the inner aggregator with `factory`; later merges go to that
// inner aggregator, and Reset empties the wrapper again. An empty wrapper
// cannot serialize (false).
std::unique_ptr<SerializableAggregator> MakeLazySerializableAggregator(
    SerializableAggregatorFactory factory);

namespace internal {

// OK for true; for false INTERNAL "<operation> returned false; see ERROR log"
// made at `location`.
absl::Status StatusFromBoolForm(
    bool ok, absl::string_view operation,
    absl::SourceLocation location = absl::SourceLocation::current());

}  // namespace internal
}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_SERIALIZABLE_AGGREGATOR_H_
