// CHECK and its relatives: a condition that must hold, or the process ends
// with a FATAL entry "Check failed: <condition> " and the streamed text.
//
//   CHECK(ptr != nullptr) << "no buffer";
//   CHECK_EQ(a, b);   // "Check failed: a == b (1 vs. 2) "
//   CHECK_OK(status); // "Check failed: status is OK (INTERNAL: ...) "
//
// DCHECK* are the same checks in builds with assertions (every build of this
// project); without assertions they evaluate nothing.
#ifndef KEST_BASE_LOG_CHECK_H_
#define KEST_BASE_LOG_CHECK_H_

#include <memory>
#include <string>

#include "absl/base/optimization.h"
#include "base/log/check_op.h"
#include "base/log/log_message.h"

#define CHECK(condition)                                    \
  switch (0)                                                \
  case 0:                                                   \
  default:                                                  \
    ABSL_PREDICT_TRUE(condition)                            \
        ? (void)0                                           \
        : ::absl::log_internal::Voidify() &&                \
              ::absl::log_internal::LogMessageFatal(        \
                  __FILE__, __LINE__, #condition)

// The failure text is owned by a unique_ptr declared in the loop condition;
// the loop body never completes because the message is fatal.
#define KEST_CHECK_INTERNAL_OP(name, op, val1, val2)                        \
  while (const ::std::unique_ptr<::std::string> kest_check_op_failure{      \
      ::absl::log_internal::name##Impl(                                     \
          ::absl::log_internal::GetReferenceableValue(val1),                \
          ::absl::log_internal::GetReferenceableValue(val2),                \
          #val1 " " #op " " #val2)})                                        \
  ::absl::log_internal::Voidify() &&                                        \
      ::absl::log_internal::LogMessageFatal(__FILE__, __LINE__,             \
                                            *kest_check_op_failure)

#define CHECK_EQ(val1, val2) KEST_CHECK_INTERNAL_OP(Check_EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) KEST_CHECK_INTERNAL_OP(Check_NE, !=, val1, val2)
#define CHECK_LT(val1, val2) KEST_CHECK_INTERNAL_OP(Check_LT, <, val1, val2)
#define CHECK_LE(val1, val2) KEST_CHECK_INTERNAL_OP(Check_LE, <=, val1, val2)
#define CHECK_GT(val1, val2) KEST_CHECK_INTERNAL_OP(Check_GT, >, val1, val2)
#define CHECK_GE(val1, val2) KEST_CHECK_INTERNAL_OP(Check_GE, >=, val1, val2)

#define CHECK_OK(status)                                                 \
  while (const ::std::unique_ptr<::std::string> kest_check_ok_failure{   \
      ::absl::log_internal::CheckOkImpl(                                 \
          ::absl::log_internal::AsStatus(status), #status " is OK")})    \
  ::absl::log_internal::Voidify() &&                                     \
      ::absl::log_internal::LogMessageFatal(__FILE__, __LINE__,          \
                                            *kest_check_ok_failure)

#ifndef NDEBUG
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(val1, val2) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) CHECK_NE(val1, val2)
#define DCHECK_LT(val1, val2) CHECK_LT(val1, val2)
#define DCHECK_LE(val1, val2) CHECK_LE(val1, val2)
#define DCHECK_GT(val1, val2) CHECK_GT(val1, val2)
#define DCHECK_GE(val1, val2) CHECK_GE(val1, val2)
#define DCHECK_OK(status) CHECK_OK(status)
#else
// Compiled but never run, so the operands stay type-checked and "used".
#define DCHECK(condition) \
  while (false) CHECK(condition)
#define DCHECK_EQ(val1, val2) \
  while (false) CHECK_EQ(val1, val2)
#define DCHECK_NE(val1, val2) \
  while (false) CHECK_NE(val1, val2)
#define DCHECK_LT(val1, val2) \
  while (false) CHECK_LT(val1, val2)
#define DCHECK_LE(val1, val2) \
  while (false) CHECK_LE(val1, val2)
#define DCHECK_GT(val1, val2) \
  while (false) CHECK_GT(val1, val2)
#define DCHECK_GE(val1, val2) \
  while (false) CHECK_GE(val1, val2)
#define DCHECK_OK(status) \
  while (false) CHECK_OK(status)
#endif

#endif  // KEST_BASE_LOG_CHECK_H_
