// The default status forms of SerializableAggregator and the lazily built
// aggregator wrapper.
#include "aggregation/serializable_aggregator.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/log/log.h"
#include "base/status/status.h"
#include "base/status/status_builder.h"

namespace dist_proc {
namespace aggregation {
namespace internal {

// The default argument for `location` is evaluated where this function is called, so the status
// forms below report their own call line, not the line of the aggregator's user.
absl::Status StatusFromBoolForm(bool ok, absl::string_view operation,
                                absl::SourceLocation location) {
  if (ok) return absl::OkStatus();
  return ::util::StatusBuilder(absl::StatusCode::kInternal, location)
         << operation << " returned false; see ERROR log";
}

}  // namespace internal

absl::Status SerializableAggregator::MergeFromProtoStatus(
    const AggregatorStateProto& state) {
  return internal::StatusFromBoolForm(MergeFromProto(state), "MergeFromProto");
}

absl::Status SerializableAggregator::SerializeToProtoStatus(
    AggregatorStateProto* state) {
  return internal::StatusFromBoolForm(SerializeToProto(state),
                                      "SerializeToProto");
}

namespace {

class LazySerializableAggregator final : public SerializableAggregator {
 public:
  explicit LazySerializableAggregator(SerializableAggregatorFactory factory)
      : factory_(std::move(factory)) {}

  // Destroys the inner aggregator but keeps the factory, so the next merge builds a fresh one from
  // its state instead of reusing the old object.
  void Reset() override { inner_.reset(); }

  bool MergeFromProto(const AggregatorStateProto& state) override {
    // Once an inner aggregator exists its answer is final: a refusal neither drops it nor calls
    // the factory again.
    if (inner_ != nullptr) return inner_->MergeFromProto(state);
    absl::StatusOr<std::unique_ptr<SerializableAggregator>> made =
        factory_(state);
    if (!made.ok()) {
      // The bool result cannot carry the factory's status, so the reason has to be logged here or
      // it is lost.
      LOG(ERROR) << "Error creating aggregator from proto: "
                 << ::util::StatusToStringWithoutLocations(made.status());
      return false;
    }
    // The factory has already merged `state` in. Calling MergeFromProto on the new object as well
    // would count the state twice, turning a count of 2 into 4.
    inner_ = *std::move(made);
    return true;
  }

  bool SerializeToProto(AggregatorStateProto* state) override {
    // The null test short-circuits, so an empty wrapper leaves `*state` as it was.
    return inner_ != nullptr && inner_->SerializeToProto(state);
  }

  int64_t MemoryUsage() const override {
    int64_t usage = sizeof(*this);
    if (inner_ != nullptr) usage += inner_->MemoryUsage();
    return usage;
  }

 private:
  // Declared before `inner_`, so the inner aggregator goes first.
  SerializableAggregatorFactory factory_;
  // Null until the first successful merge and after Reset.
  std::unique_ptr<SerializableAggregator> inner_;
};

}  // namespace

std::unique_ptr<SerializableAggregator> MakeLazySerializableAggregator(
    SerializableAggregatorFactory factory) {
  return std::make_unique<LazySerializableAggregator>(std::move(factory));
}

}  // namespace aggregation
}  // namespace dist_proc
