// Iterators over an aggregator's result values, with an optional weight per
// value, and the iterator over nothing.
#ifndef KEST_AGGREGATION_AGGREGATOR_RESULT_ITERATOR_H_
#define KEST_AGGREGATION_AGGREGATOR_RESULT_ITERATOR_H_

#include "aggregation/proto/aggregator.pb.h"

namespace dist_proc {
namespace aggregation {

template <typename V>
class AggregatorResultIterator {
 public:
  AggregatorResultIterator() = default;
  AggregatorResultIterator(const AggregatorResultIterator&) = delete;
  AggregatorResultIterator& operator=(const AggregatorResultIterator&) = delete;
  virtual ~AggregatorResultIterator() = default;

  // Moves to the next value; only while !Done().
  virtual void Next() = 0;
  // True when no current value is left.
  virtual bool Done() const = 0;
  // The current value.
  virtual const V& Value() const = 0;
  // Statistics of the current value.
  virtual const AggregatorValueStatsProto& Stats() const = 0;
};

template <typename V, typename W>
class WeightedAggregatorResultIterator : public AggregatorResultIterator<V> {
 public:
  // The weight of the current value.
  virtual const W& Weight() const = 0;
};

namespace internal {

// Done at once; Value and Weight read zero-initialised members.
template <typename V, typename W>
class EmptyResultIterator final : public WeightedAggregatorResultIterator<V, W> {
 public:
  void Next() override {}
  bool Done() const override { return true; }
  const V& Value() const override { return value_; }
  const AggregatorValueStatsProto& Stats() const override {
    return AggregatorValueStatsProto::default_instance();
  }
  const W& Weight() const override { return weight_; }

 private:
  V value_{};
  W weight_{};
};

}  // namespace internal
}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_AGGREGATOR_RESULT_ITERATOR_H_
