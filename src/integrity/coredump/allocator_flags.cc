// The crypto-allocator flag: registered for the deployment's flag set; no
// allocator of this library reads it.
#include "absl/flags/flag.h"

ABSL_FLAG(bool, coredump_sanitization_use_crypto_allocator, false,
          "If true, use crypto allocator for "
          "security::coredump_sanitization::Allocator and BoringSSL "
          "allocations.");
