// One Authenticode verification of a PE file: the chosen signature's image
// digest, its signer's signed attributes, the chain and the usage.
#ifndef KEST_PLATFORM_WIN32_AUTHENTICODE_VERIFIER_H_
#define KEST_PLATFORM_WIN32_AUTHENTICODE_VERIFIER_H_

#include <optional>

#include "platform/win32/authenticode_chain.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/types.h"

namespace kest::win32::authenticode {

struct Verification {
  // 0 or the platform's trust result (see WinVerifyTrust in wintrust.h).
  HRESULT result = 0;
  // The number of nested signatures, once the table was read.
  DWORD secondary_signatures = 0;
  // The signer's chain, once the signer's signed attributes verified.
  std::optional<ChainResult> chain;
};

// Verifies signature `index` (0 = primary, 1.. = nested) of the file
// `source` holds.
Verification VerifyImage(const PeByteSource& source, DWORD index);

}  // namespace kest::win32::authenticode

#endif  // KEST_PLATFORM_WIN32_AUTHENTICODE_VERIFIER_H_
