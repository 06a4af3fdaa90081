// Fuzzes the command-line splitter on any UTF-16 text (two bytes a unit),
// and checks that arguments quoted by the C runtime's rules split back to
// themselves: the input, cut at each NUL unit, gives the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/command_line.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// `argument` in quotes: backslashes before a quote or the closing quote
// doubled, each quote escaped.
void AppendQuoted(std::u16string_view argument, std::u16string* line) {
  line->push_back(u'"');
  size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, u'\\');
  line->push_back(u'"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  const std::optional<std::vector<std::u16string>> words =
      kest::win32::SplitCommandLine(text);
  if (words) Check(!words->empty() && !words->front().empty());

  std::vector<std::u16string> arguments = {u"program"};
  std::u16string line = u"program";
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(u'\0', start);
    if (end == std::u16string::npos) end = text.size();
    arguments.emplace_back(text, start, end - start);
    line.push_back(u' ');
    AppendQuoted(arguments.back(), &line);
    start = end + 1;
  }
  const std::optional<std::vector<std::u16string>> split =
      kest::win32::SplitCommandLine(line);
  Check(split.has_value() && *split == arguments);
  return 0;
}
