// Fuzzes the KLL state reader and merges of the decoded state: arbitrary
// bytes as a serialized aggregator state, merged into a sketch of fixed
// options and into one rebuilt from the state's own options. A sketch that
// accepted a state must serialize a state that a fresh sketch accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "absl/random/bit_gen_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "aggregation/kll/kll_quantile.h"
#include "aggregation/kll/kll_state.h"
#include "aggregation/proto/aggregator.pb.h"
#include "aggregation/proto/kll_quantiles.pb.h"

namespace {

using dist_proc::aggregation::AggregatorStateProto;
using dist_proc::aggregation::KllOptionsFromState;
using dist_proc::aggregation::KllQuantileOptions;
using dist_proc::aggregation::KLLQuantile;
using dist_proc::aggregation::KllQuantilesStateProto;

// States and sketches of a k larger than this are left alone: a state may
// hold as many values as a sketch of its k (hundreds of millions for the
// largest k, in a few bytes of run-length code), so their memory is the
// caller's choice of k, not a fault of the reader.
constexpr int32_t kMaxK = 1 << 12;

std::unique_ptr<KLLQuantile> Make(KllQuantileOptions options,
                                  std::mt19937_64& random) {
  options.random_source = absl::BitGenRef(random);
  absl::StatusOr<std::unique_ptr<KLLQuantile>> sketch =
      KLLQuantile::Create(options);
  return sketch.ok() ? *std::move(sketch) : nullptr;
}

// Merges `state` into `sketch`; when that succeeds, the sketch's own state
// must merge into a fresh sketch of the options it implies.
void MergeAndRoundTrip(KLLQuantile& sketch, const AggregatorStateProto& state,
                       std::mt19937_64& random) {
  if (!sketch.MergeFromProtoStatus(state).ok()) return;
  AggregatorStateProto written;
  if (!sketch.SerializeToProtoStatus(&written).ok()) std::abort();
  absl::StatusOr<KllQuantileOptions> options = KllOptionsFromState(written);
  if (!options.ok()) std::abort();
  std::unique_ptr<KLLQuantile> fresh = Make(*options, random);
  if (fresh == nullptr) std::abort();
  if (!fresh->MergeFromProtoStatus(written).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AggregatorStateProto state;
  if (!state.ParseFromArray(data, static_cast<int>(size))) return 0;
  if (state.GetExtension(KllQuantilesStateProto::kll_quantiles_state).k() >
      kMaxK) {
    return 0;
  }
  std::mt19937_64 random(size);

  KllQuantileOptions fixed;
  fixed.inv_eps = 1000;
  fixed.inv_delta = 100000;
  fixed.k = 200;
  if (std::unique_ptr<KLLQuantile> sketch = Make(fixed, random)) {
    sketch->AddValueStatus(static_cast<int64_t>(size)).IgnoreError();
    MergeAndRoundTrip(*sketch, state, random);
  }

  absl::StatusOr<KllQuantileOptions> own = KllOptionsFromState(state);
  if (own.ok() && own->k >= 0 && own->k <= kMaxK &&
      (own->k > 0 || own->inv_eps <= kMaxK)) {
    if (std::unique_ptr<KLLQuantile> sketch = Make(*own, random)) {
      MergeAndRoundTrip(*sketch, state, random);
    }
  }
  return 0;
}
