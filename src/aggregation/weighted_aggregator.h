// WeightedAggregator: an aggregator whose values can count several times.
#ifndef KEST_AGGREGATION_WEIGHTED_AGGREGATOR_H_
#define KEST_AGGREGATION_WEIGHTED_AGGREGATOR_H_

#include "aggregation/aggregator.h"

namespace dist_proc {
namespace aggregation {

template <typename V, typename W, typename R, typename D>
class WeightedAggregator : public Aggregator<V, R, D> {
 public:
  using Aggregator<V, R, D>::AddValue;

  // The value counts `weight` times; true when it was taken in.
  virtual bool AddValue(const V& value, const W& weight) = 0;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_WEIGHTED_AGGREGATOR_H_
