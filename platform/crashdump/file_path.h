// The crash-dump library's path type: wide (UTF-16) text with Win32
// separators, mapped onto POSIX paths where files are opened.
#ifndef KEST_PLATFORM_CRASHDUMP_FILE_PATH_H_
#define KEST_PLATFORM_CRASHDUMP_FILE_PATH_H_

#include <string>
#include <string_view>
#include <utility>

namespace base {

class FilePath {
 public:
  using StringType = std::u16string;
  static constexpr char16_t kSeparator = u'\\';

  FilePath() = default;
  explicit FilePath(StringType value) : value_(std::move(value)) {}

  const StringType& value() const { return value_; }
  bool empty() const { return value_.empty(); }

  // This path with `component` added after one separator.
  FilePath Append(std::u16string_view component) const {
    StringType joined = value_;
    if (!joined.empty() && joined.back() != u'\\' && joined.back() != u'/') {
      joined.push_back(kSeparator);
    }
    joined.append(component);
    return FilePath(std::move(joined));
  }

  friend bool operator==(const FilePath&, const FilePath&) = default;

 private:
  StringType value_;
};

}  // namespace base

#endif  // KEST_PLATFORM_CRASHDUMP_FILE_PATH_H_
