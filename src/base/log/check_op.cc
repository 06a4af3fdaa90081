// Value texts of failed comparisons and of CHECK_OK.
#include "base/log/check_op.h"

#include <atomic>

namespace absl {
// Builds the value texts for failed checks. CheckOkImpl turns a bad status into a message through
// a replaceable function pointer, and the character overloads share one writer that quotes
// printable characters.
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

// For example, 65 prints as 'A' and 10 as "char value 10".
void WriteCharValue(std::ostream& os, int value) {
  if (value >= 32 && value <= 126) {
    os << "'" << static_cast<char>(value) << "'";
  } else {
    os << "char value " << value;
  }
}

std::string AbseilStatusText(const absl::Status& status) {
  return status.ToString();
}

// Constant initialisation makes the pointer valid even for a CHECK_OK that fails during static
// initialisation.
constinit std::atomic<StatusTextFunction> g_status_text{&AbseilStatusText};

}  // namespace

// Null brings back abseil's own text, so the stored pointer is never null.
void SetCheckOkStatusText(StatusTextFunction function) {
  g_status_text.store(function != nullptr ? function : &AbseilStatusText,
                      std::memory_order_release);
}

void WriteCheckOpValue(std::ostream& os, char value) {
  // The cast keeps a plain char from printing as negative where char is signed: byte 0xE9 gives
  // 233, not -23.
  WriteCharValue(os, static_cast<unsigned char>(value));
}
void WriteCheckOpValue(std::ostream& os, signed char value) {
  WriteCharValue(os, value);
}
void WriteCheckOpValue(std::ostream& os, unsigned char value) {
  WriteCharValue(os, value);
}
void WriteCheckOpValue(std::ostream& os, std::nullptr_t) { os << "nullptr"; }

// Null means success; otherwise the caller owns the returned string.
std::string* CheckOkImpl(const absl::Status& status, const char* expr_text) {
  if (ABSL_PREDICT_TRUE(status.ok())) return nullptr;
  StatusTextFunction text = g_status_text.load(std::memory_order_acquire);
  return new std::string(std::string(expr_text) + " (" + text(status) + ")");
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
