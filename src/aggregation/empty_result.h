// EmptyResult: the result type of an aggregator that offers no result value.
#ifndef KEST_AGGREGATION_EMPTY_RESULT_H_
#define KEST_AGGREGATION_EMPTY_RESULT_H_

namespace dist_proc {
namespace aggregation {

struct EmptyResult {};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_EMPTY_RESULT_H_
