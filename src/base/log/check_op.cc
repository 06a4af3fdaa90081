// Value texts of failed comparisons and of CHECK_OK.
#include "base/log/check_op.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

void WriteCharValue(std::ostream& os, int value) {
  if (value >= 32 && value <= 126) {
    os << "'" << static_cast<char>(value) << "'";
  } else {
    os << "char value " << value;
  }
}

}  // namespace

void WriteCheckOpValue(std::ostream& os, char value) {
  WriteCharValue(os, static_cast<unsigned char>(value));
}
void WriteCheckOpValue(std::ostream& os, signed char value) {
  WriteCharValue(os, value);
}
void WriteCheckOpValue(std::ostream& os, unsigned char value) {
  WriteCharValue(os, value);
}
void WriteCheckOpValue(std::ostream& os, std::nullptr_t) { os << "nullptr"; }

std::string* CheckOkImpl(const absl::Status& status, const char* expr_text) {
  if (ABSL_PREDICT_TRUE(status.ok())) return nullptr;
  return new std::string(std::string(expr_text) + " (" + status.ToString() +
                         ")");
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
