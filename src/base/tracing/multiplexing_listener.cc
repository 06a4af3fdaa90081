// The listener tree: fan-out, copy-on-write add and remove, and balanced
// rebuilds with rate-limited warnings.
#include "base/tracing/multiplexing_listener.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/log/check.h"
#include "base/log/log.h"
#include "base/log/stack_trace_text.h"
#include "base/tracing/address_mask.h"

namespace murvo {

// Keeps listeners as the leaves of an immutable binary tree whose root is replaced under the
// mutex. Add and Remove build new nodes and share untouched subtrees, so OnTraceEvent can copy the
// root under the lock and walk it outside; a listener removed meanwhile may still get that event.
// Leaves run from oldest to newest, left to right. Add hangs a new listener beside the whole old
// tree, one level deeper each time, until Rebalanced flattens it with Collect and rebuilds it with
// Build.
struct MultiplexingListener::Node {
  Child left;
  Child right;
  // Stored when the node is made, so depth() need not walk the tree; they stay right because nodes
  // do not change.
  int left_depth;
  int right_depth;

  int depth() const { return std::max(left_depth, right_depth) + 1; }
};

namespace {

using Child = MultiplexingListener::Child;
using Node = MultiplexingListener::Node;
using ListenerPtr = std::shared_ptr<TraceEventListener>;
using NodePtr = std::shared_ptr<const Node>;

constexpr absl::Duration kWarningInterval = absl::Seconds(10);

// True at most once per kWarningInterval for each limiter.
class WarningLimiter {
 public:
  bool ShouldWarn() {
    const int64_t now = absl::GetCurrentTimeNanos();
    int64_t last = last_ns_.load(std::memory_order_relaxed);
    // kNever is tested first because subtracting INT64_MIN from the current time would overflow.
    if (last != kNever &&
        now - last < absl::ToInt64Nanoseconds(kWarningInterval)) {
      return false;
    }
    // When several threads read the same old value, only one exchange succeeds, so only one of
    // them warns.
    return last_ns_.compare_exchange_strong(last, now,
                                            std::memory_order_relaxed);
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t> last_ns_{kNever};
};

// Shared by all multiplexers in the process: a warning from one holds back the same warning from
// the others for the interval.
WarningLimiter depth_warning;
WarningLimiter count_warning;

bool IsEmpty(const Child& c) {
  const ListenerPtr* leaf = std::get_if<ListenerPtr>(&c);
  return leaf != nullptr && *leaf == nullptr;
}

int DepthOf(const Child& c) {
  const NodePtr* node = std::get_if<NodePtr>(&c);
  return node == nullptr ? 0 : (*node)->depth();
}

Child MakeNode(Child left, Child right) {
  // Both depths are read before the children are moved into the node.
  const int left_depth = DepthOf(left);
  const int right_depth = DepthOf(right);
  return NodePtr(std::make_shared<const Node>(
      Node{std::move(left), std::move(right), left_depth, right_depth}));
}

void Dispatch(const Child& c, const TraceEvent& event) {
  if (const NodePtr* node = std::get_if<NodePtr>(&c)) {
    Dispatch((*node)->left, event);
    Dispatch((*node)->right, event);
  } else if (const ListenerPtr& leaf = std::get<ListenerPtr>(c)) {
    leaf->OnTraceEvent(event);
  }
}

void Collect(const Child& c, std::vector<ListenerPtr>* out) {
  if (const NodePtr* node = std::get_if<NodePtr>(&c)) {
    Collect((*node)->left, out);
    Collect((*node)->right, out);
  } else if (const ListenerPtr& leaf = std::get<ListenerPtr>(c)) {
    out->push_back(leaf);
  }
}

// A balanced tree of listeners[begin, end), which is not empty.
Child Build(const std::vector<ListenerPtr>& listeners, size_t begin,
            size_t end) {
  if (end - begin == 1) return listeners[begin];
  // Halving keeps the tree shallow: 27 listeners split into 13 and 14 and end at depth 5.
  const size_t mid = begin + (end - begin) / 2;
  return MakeNode(Build(listeners, begin, mid), Build(listeners, mid, end));
}

// `tree` without the oldest occurrence of `target`, or nothing when `target`
// is absent. An empty result is the empty leaf.
std::optional<Child> Without(const Child& tree,
                             const TraceEventListener* target) {
  if (const ListenerPtr* leaf = std::get_if<ListenerPtr>(&tree)) {
    // Nothing means "not found", while the empty leaf below means "found, and nothing is left";
    // callers must keep the two apart.
    if (leaf->get() != target) return std::nullopt;
    return Child(ListenerPtr());
  }
  const Node& node = *std::get<NodePtr>(tree);
  // The left side holds the older listeners, so searching it first finds the oldest occurrence.
  if (std::optional<Child> left = Without(node.left, target)) {
    // The sibling takes the node's place, so no inner node ever holds an empty leaf.
    if (IsEmpty(*left)) return node.right;
    // Only nodes on the path to the target are rebuilt; the right subtree is shared with the old
    // tree.
    return MakeNode(std::move(*left), node.right);
  }
  if (std::optional<Child> right = Without(node.right, target)) {
    if (IsEmpty(*right)) return node.left;
    return MakeNode(node.left, std::move(*right));
  }
  return std::nullopt;
}

}  // namespace

MultiplexingListener::MultiplexingListener(size_t max_listeners)
    : max_listeners_(max_listeners), root_(ListenerPtr()) {
  // With a limit of 0, Rebalanced would drop every listener and Build would recurse without end on
  // an empty range.
  CHECK_GE(max_listeners, 1u);
}

void MultiplexingListener::OnTraceEvent(const TraceEvent& event) {
  Child root;
  {
    absl::MutexLock lock(&mutex_);
    // Copies one shared pointer, which keeps the whole tree and its listeners alive during the
    // dispatch.
    root = root_;
  }
  // Outside the lock: a listener may add or remove listeners.
  Dispatch(root, event);
}

void MultiplexingListener::Add(std::shared_ptr<TraceEventListener> listener) {
  // A null leaf stands for the empty tree, so it must not be added.
  if (listener == nullptr) return;
  // Released after the lock, so that a listener's destructor may call us.
  Child old;
  absl::MutexLock lock(&mutex_);
  // Also keeps surplus listeners dropped by Rebalanced alive until the lock is released.
  old = root_;
  if (IsEmpty(root_)) {
    root_ = std::move(listener);
    return;
  }
  Child grown = MakeNode(root_, std::move(listener));
  // The new leaf has depth 0, so this compares the old tree's depth. Adding one by one, 26
  // listeners reach depth 25 and the 27th triggers the rebuild, which brings the depth from 26
  // down to 5.
  if (DepthOf(grown) - 1 >= kMaxDepth) grown = Rebalanced(grown);
  root_ = std::move(grown);
}

bool MultiplexingListener::Remove(const TraceEventListener* listener) {
  Child old;  // released after the lock, as in Add
  absl::MutexLock lock(&mutex_);
  // Without this check, a null `listener` would match the empty leaf and be reported as removed.
  if (IsEmpty(root_)) return false;
  std::optional<Child> rest = Without(root_, listener);
  if (!rest) return false;
  old = std::exchange(root_, std::move(*rest));
  return true;
}

int MultiplexingListener::depth() const {
  absl::MutexLock lock(&mutex_);
  return DepthOf(root_);
}

// Walks the whole tree under the lock; a listener added twice counts twice.
size_t MultiplexingListener::size() const {
  absl::MutexLock lock(&mutex_);
  std::vector<ListenerPtr> all;
  Collect(root_, &all);
  return all.size();
}

// Add calls this with the mutex held, so it must not call size(), depth() or other methods that
// lock it.
MultiplexingListener::Child MultiplexingListener::Rebalanced(
    const Child& tree) {
  if (depth_warning.ShouldWarn()) {
    LOG(WARNING) << "Depth exceeding maximum depth of " << kMaxDepth << "."
                 << " Auto rebalancing multiplexer @"
                 << absl::StrCat(absl::Hex(MaskAddress(this))) << "\n"
                 << CurrentStackTraceText();
  }
  std::vector<ListenerPtr> listeners;
  Collect(tree, &listeners);
  // The limit is applied only during a rebuild, so the tree can exceed it in between. With a limit
  // of 4 and 27 listeners, the first 23 are dropped.
  if (listeners.size() > max_listeners_) {
    if (count_warning.ShouldWarn()) {
      LOG(WARNING) << "Maximum number of listeners " << listeners.size()
                   << " exceeds maximum of " << max_listeners_;
    }
    // The oldest come first; the surplus is released here.
    listeners.erase(
        listeners.begin(),
        listeners.end() - static_cast<std::ptrdiff_t>(max_listeners_));
  }
  // The list is not empty here, as Build requires: Add passes at least two listeners and the limit
  // is at least 1.
  return Build(listeners, 0, listeners.size());
}

}  // namespace murvo
