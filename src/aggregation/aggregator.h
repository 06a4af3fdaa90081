// Aggregator: a serializable aggregator that takes values of type V, merges
// peers of its own concrete class D and offers a result of type R.
#ifndef KEST_AGGREGATION_AGGREGATOR_H_
#define KEST_AGGREGATION_AGGREGATOR_H_

#include <memory>

#include "absl/status/status.h"
#include "aggregation/aggregator_result_iterator.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/serializable_aggregator.h"

namespace dist_proc {
namespace aggregation {

template <typename V, typename R, typename D>
class Aggregator : public SerializableAggregator {
 public:
  // True when the value was taken in.
  virtual bool AddValue(const V& value) = 0;

  // Absorbs a peer object; false on failure.
  virtual bool MergeFromAggregator(const D& other) = 0;
  // INTERNAL "MergeFromAggregator returned false; see ERROR log" for false.
  virtual absl::Status MergeFromAggregatorStatus(const D& other) {
    return internal::StatusFromBoolForm(MergeFromAggregator(other),
                                        "MergeFromAggregator");
  }

  // Statistics of the values seen.
  virtual AggregatorStatsProto GetStats() const = 0;

  // A new iterator over the result values, owned by the caller.
  virtual std::unique_ptr<AggregatorResultIterator<V>> GetResultIterator()
      const = 0;

  // The result; the reference stays valid until the aggregator changes.
  virtual const R& Result() = 0;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_AGGREGATOR_H_
