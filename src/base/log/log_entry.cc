// Views into the entry's text.
#include "base/log/log_entry.h"

#include "base/log/log_prefix.h"

namespace absl {
// Derives views by trimming the stored text, without copying it.
ABSL_NAMESPACE_BEGIN

absl::string_view LogEntry::source_basename() const {
  return log_internal::Basename(full_filename_);
}

absl::string_view LogEntry::text_message() const {
  absl::string_view text = text_message_with_prefix();
  text.remove_prefix(prefix_size_);
  return text;
}

absl::string_view LogEntry::text_message_with_prefix() const {
  absl::string_view text = text_;
  // Drops one newline only, so a message that itself ends in a newline keeps its own.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

ABSL_NAMESPACE_END
}  // namespace absl
