// Comparison helpers behind CHECK_EQ and its relatives: on failure they build
// the text "a == b (1 vs. 2)".
#ifndef KEST_BASE_LOG_CHECK_OP_H_
#define KEST_BASE_LOG_CHECK_OP_H_

#include <cstddef>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

template <typename T, typename = void>
struct IsStreamable : std::false_type {};
template <typename T>
struct IsStreamable<T, std::void_t<decltype(std::declval<std::ostream&>()
                                            << std::declval<const T&>())>>
    : std::true_type {};

// Characters print quoted when printable, as a number otherwise.
void WriteCheckOpValue(std::ostream& os, char value);
void WriteCheckOpValue(std::ostream& os, signed char value);
void WriteCheckOpValue(std::ostream& os, unsigned char value);
void WriteCheckOpValue(std::ostream& os, std::nullptr_t);

template <typename T>
void WriteCheckOpValue(std::ostream& os, const T& value) {
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    if (value == nullptr) {
      os << "(null)";
    } else {
      os << value;
    }
  } else if constexpr (IsStreamable<T>::value) {
    os << value;
  } else if constexpr (std::is_enum_v<T>) {
    os << static_cast<std::underlying_type_t<T>>(value);
  } else {
    os << "(unprintable value)";
  }
}

// "<expr_text> (<v1> vs. <v2>)", built only on failure.
template <typename T1, typename T2>
ABSL_ATTRIBUTE_NOINLINE std::string* MakeCheckOpString(
    const T1& v1, const T2& v2, const char* expr_text) {
  std::ostringstream os;
  os << expr_text << " (";
  WriteCheckOpValue(os, v1);
  os << " vs. ";
  WriteCheckOpValue(os, v2);
  os << ")";
  return new std::string(os.str());
}

#define KEST_CHECK_OP_INTERNAL_IMPL(name, op)                            \
  template <typename T1, typename T2>                                    \
  inline std::string* name##Impl(const T1& v1, const T2& v2,             \
                                 const char* expr_text) {                \
    if (ABSL_PREDICT_TRUE(v1 op v2)) return nullptr;                     \
    return ::absl::log_internal::MakeCheckOpString(v1, v2, expr_text);   \
  }
KEST_CHECK_OP_INTERNAL_IMPL(Check_EQ, ==)
KEST_CHECK_OP_INTERNAL_IMPL(Check_NE, !=)
KEST_CHECK_OP_INTERNAL_IMPL(Check_LT, <)
KEST_CHECK_OP_INTERNAL_IMPL(Check_LE, <=)
KEST_CHECK_OP_INTERNAL_IMPL(Check_GT, >)
KEST_CHECK_OP_INTERNAL_IMPL(Check_GE, >=)
#undef KEST_CHECK_OP_INTERNAL_IMPL

// Lets CHECK_EQ take static constants declared without a definition.
template <typename T>
inline const T& GetReferenceableValue(const T& t) {
  return t;
}
inline char GetReferenceableValue(char t) { return t; }
inline signed char GetReferenceableValue(signed char t) { return t; }
inline unsigned char GetReferenceableValue(unsigned char t) { return t; }
inline short GetReferenceableValue(short t) { return t; }
inline unsigned short GetReferenceableValue(unsigned short t) { return t; }
inline int GetReferenceableValue(int t) { return t; }
inline unsigned int GetReferenceableValue(unsigned int t) { return t; }
inline long GetReferenceableValue(long t) { return t; }
inline unsigned long GetReferenceableValue(unsigned long t) { return t; }
inline long long GetReferenceableValue(long long t) { return t; }
inline unsigned long long GetReferenceableValue(unsigned long long t) {
  return t;
}

// CHECK_OK accepts a status or a status-or.
inline const absl::Status& AsStatus(const absl::Status& status) {
  return status;
}
template <typename T>
const absl::Status& AsStatus(const absl::StatusOr<T>& status_or) {
  return status_or.status();
}

// "<expr_text> (<status text>)" when the status is not OK, else null.
std::string* CheckOkImpl(const absl::Status& status, const char* expr_text);

// The status library installs its text form at start-up (this library cannot
// depend on it); until then abseil's own text form is used.
using StatusTextFunction = std::string (*)(const absl::Status&);
void SetCheckOkStatusText(StatusTextFunction function);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_CHECK_OP_H_
