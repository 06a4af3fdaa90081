// Windows command-line splitting (see command_line.h for the rules).
#include "platform/win32/command_line.h"

namespace kest::win32 {
namespace {

// Splits a command line from front to back. SplitCommandLine skips blanks, lets TakeProgram take
// the first word, then alternates between skipping blanks and TakeArgument until nothing is left.
// The helpers share the view `rest` and remove what they consume, so each starts where the last
// one stopped. One unclosed quote discards the whole result.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program name: up to the closing quote, or to white space.
std::optional<std::u16string> TakeProgram(std::u16string_view& rest) {
  std::u16string word;
  if (!rest.empty() && rest.front() == u'"') {
    const size_t close = rest.find(u'"', 1);
    if (close == std::u16string_view::npos) return std::nullopt;
    word = rest.substr(1, close - 1);
    // What follows the closing quote begins the next argument, even without a blank: "a"b gives a
    // and b.
    rest.remove_prefix(close + 1);
  } else {
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    word = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return word;
}

// One argument by the C runtime's rules; false when a quote stays open.
bool TakeArgument(std::u16string_view& rest, std::u16string* word) {
  bool quoted = false;
  size_t i = 0;
  while (i < rest.size() && (quoted || !IsBlank(rest[i]))) {
    size_t backslashes = 0;
    while (i < rest.size() && rest[i] == u'\\') ++backslashes, ++i;
    if (i < rest.size() && rest[i] == u'"') {
      // Three backslashes and a quote give one backslash and a literal quote; two give one
      // backslash and toggle quoting.
      word->append(backslashes / 2, u'\\');
      if (backslashes % 2 == 1) {
        word->push_back(u'"');
      } else if (quoted && i + 1 < rest.size() && rest[i + 1] == u'"') {
        word->push_back(u'"');
        // Skips the first quote of the pair and the shared step below skips the second, so quoting
        // stays on: "a""b" gives a"b.
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
      continue;
    }
    word->append(backslashes, u'\\');
    // Checked again because the backslashes may have run up to a blank or the end.
    if (i < rest.size() && (quoted || !IsBlank(rest[i]))) word->push_back(rest[i++]);
  }
  rest.remove_prefix(i);
  return !quoted;
}

}  // namespace

std::optional<std::vector<std::u16string>> SplitCommandLine(
    std::u16string_view command_line) {
  std::u16string_view rest = command_line;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::optional<std::u16string> program = TakeProgram(rest);
  if (!program || program->empty()) return std::nullopt;
  std::vector<std::u16string> words{std::move(*program)};
  while (true) {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return words;
    std::u16string word;
    if (!TakeArgument(rest, &word)) return std::nullopt;
    // The word may be empty: a lone "" is an argument of its own.
    words.push_back(std::move(word));
  }
}

}  // namespace kest::win32
