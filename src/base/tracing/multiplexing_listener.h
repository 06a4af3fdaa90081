// murvo::MultiplexingListener: fans trace events out to many listeners kept
// in a binary tree that is rebalanced when it grows too deep.
#ifndef KEST_BASE_TRACING_MULTIPLEXING_LISTENER_H_
#define KEST_BASE_TRACING_MULTIPLEXING_LISTENER_H_

#include <cstddef>
#include <memory>
#include <variant>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/tracing/trace_event_listener.h"

namespace murvo {

class MultiplexingListener final : public TraceEventListener {
 public:
  // A new node whose deeper child is this deep makes the tree rebalance.
  static constexpr int kMaxDepth = 25;
  static constexpr size_t kMaxListeners = 1048576;

  // `max_listeners` other than kMaxListeners is for tests.
  explicit MultiplexingListener(size_t max_listeners = kMaxListeners);

  // Passes the event to every listener, oldest first.
  void OnTraceEvent(const TraceEvent& event) override;

  // Adds `listener` as the newest. When the tree grows too deep it is
  // rebuilt balanced, keeping at most the newest `max_listeners`.
  void Add(std::shared_ptr<TraceEventListener> listener)
      ABSL_LOCKS_EXCLUDED(mutex_);
  // Removes the oldest occurrence of `listener`; false when absent.
  bool Remove(const TraceEventListener* listener) ABSL_LOCKS_EXCLUDED(mutex_);

  // The tree's depth: 0 with one listener or none, else the root's depth.
  int depth() const ABSL_LOCKS_EXCLUDED(mutex_);
  size_t size() const ABSL_LOCKS_EXCLUDED(mutex_);

  struct Node;
  // A leaf (a listener) or an inner node. Trees are immutable once built,
  // so an event in flight keeps the tree it started with.
  using Child = std::variant<std::shared_ptr<TraceEventListener>,
                             std::shared_ptr<const Node>>;

 private:
  Child Rebalanced(const Child& tree);

  const size_t max_listeners_;
  mutable absl::Mutex mutex_;
  // Null listener while empty.
  Child root_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace murvo

#endif  // KEST_BASE_TRACING_MULTIPLEXING_LISTENER_H_
