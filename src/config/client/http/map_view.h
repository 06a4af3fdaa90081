// MapView: a read-only, non-owning view of a map with text keys, passed by
// value, in which account tokens and token providers travel.
#ifndef KEST_CONFIG_CLIENT_HTTP_MAP_VIEW_H_
#define KEST_CONFIG_CLIENT_HTTP_MAP_VIEW_H_

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace portablevantarel {

// Views any container of (text key, V) pairs (std::map, a hash map, a vector
// of pairs) in the container's iteration order. The viewed container must
// outlive the view and stay unchanged while the view is used.
template <typename V>
class MapView {
 public:
  // What iteration yields: the key and a reference to the viewed value.
  using value_type = std::pair<absl::string_view, const V&>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MapView::value_type;
    using difference_type = std::ptrdiff_t;

    value_type operator*() const { return {it_->first, *it_->second}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.it_ == b.it_;
    }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) {
      return a.it_ != b.it_;
    }

   private:
    friend class MapView;
    using Inner =
        typename std::vector<std::pair<absl::string_view, const V*>>::
            const_iterator;
    explicit const_iterator(Inner it) : it_(it) {}
    Inner it_;
  };

  MapView() = default;
  template <typename Map>
  MapView(const Map& map) {  // NOLINT: views convert implicitly.
    for (const auto& [key, value] : map) {
      entries_.emplace_back(absl::string_view(key), &value);
    }
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }

  // The value of the first entry whose key is `key`, or null.
  const V* find(absl::string_view key) const {
    for (const auto& [entry_key, value] : entries_) {
      if (entry_key == key) return value;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<absl::string_view, const V*>> entries_;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_HTTP_MAP_VIEW_H_
