// Fuzzes the data-protection stand-in's CryptUnprotectData over arbitrary
// blobs, and over blobs it sealed itself with one byte changed: a changed
// blob must never open, an unchanged one must give back exactly its bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/win32/dpapi.h"
#include "platform/win32/testing/data_protection_key.h"
#include "platform/win32/winbase.h"

namespace {

// The returned blob points into `bytes` without copying, so the vector must outlive it and must
// not be resized while the blob is in use.
DATA_BLOB Blob(std::vector<BYTE>& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}

// Unprotects `sealed`; true with *plain filled when it opened.
bool Unprotect(std::vector<BYTE>& sealed, std::vector<BYTE>& entropy,
               bool with_entropy, std::vector<BYTE>* plain) {
  DATA_BLOB in = Blob(sealed);
  DATA_BLOB extra = Blob(entropy);
  DATA_BLOB out{0, nullptr};
  LPWSTR description = nullptr;
  if (!CryptUnprotectData(&in, &description, with_entropy ? &extra : nullptr,
                          nullptr, nullptr, 0, &out)) {
    return false;
  }
  // The bytes are copied out before LocalFree releases the buffer they sit in; on failure the
  // early return leaves `*plain` untouched.
  plain->assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  LocalFree(description);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // mkdtemp rewrites the trailing X's in place, so this must be a writable array, not a pointer to
  // a literal.
  static char folder[] = "/tmp/kest_dpapi_fuzz_XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  kest::win32::testing::SetDataProtectionKeyFolderForTesting(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The order of the Consume calls defines how an input is decoded, so reordering them changes
  // what existing corpus entries mean.
  const bool seal_first = input.ConsumeBool();
  const bool with_entropy = input.ConsumeBool();
  std::vector<BYTE> entropy = input.ConsumeBytes<BYTE>(
      input.ConsumeIntegralInRange<size_t>(0, 32));
  if (!seal_first) {
    std::vector<BYTE> blob = input.ConsumeRemainingBytes<BYTE>();
    std::vector<BYTE> plain;
    // The result is ignored here, since arbitrary bytes carry no expected answer.
    Unprotect(blob, entropy, with_entropy, &plain);
    return 0;
  }

  // Sixteen bits reach offsets 0 to 65535; later bytes of a longer sealed blob are never altered.
  const size_t flip_at = input.ConsumeIntegral<uint16_t>();
  const BYTE flip = input.ConsumeIntegral<BYTE>();
  std::vector<BYTE> original = input.ConsumeRemainingBytes<BYTE>();
  DATA_BLOB in = Blob(original);
  DATA_BLOB extra = Blob(entropy);
  DATA_BLOB out{0, nullptr};
  const std::u16string description = u"fuzz";
  if (!CryptProtectData(&in, description.c_str(),
                        with_entropy ? &extra : nullptr, nullptr, nullptr, 0,
                        &out)) {
    std::abort();
  }
  std::vector<BYTE> sealed(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  // XOR with 0 alters nothing, and an offset past the end is skipped, so both count as unchanged:
  // flip 0 at offset 3, or flip 1 at offset 500 of a 200-byte blob.
  const bool changed = flip != 0 && flip_at < sealed.size();
  if (changed) sealed[flip_at] ^= flip;

  std::vector<BYTE> plain;
  const bool opened = Unprotect(sealed, entropy, with_entropy, &plain);
  if (changed ? opened : (!opened || plain != original)) std::abort();
  return 0;
}
