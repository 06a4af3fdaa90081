// The Authenticode image hash: every byte of the file except the optional
// header's CheckSum, the certificate table's directory entry and the table.
#ifndef KEST_PLATFORM_WIN32_AUTHENTICODE_DIGEST_H_
#define KEST_PLATFORM_WIN32_AUTHENTICODE_DIGEST_H_

#include <openssl/evp.h>

#include <string>

#include "platform/win32/pe_image.h"

namespace kest::win32::authenticode {

// Hashes `source` (the file `image` was parsed from) with `md` into
// `digest`, streamed in blocks. False with the last error set when the file
// cannot be read or its certificate table does not lie after the headers
// and within the file.
bool ImageDigest(const PeImage& image, const PeByteSource& source,
                 const EVP_MD* md, std::string* digest);

}  // namespace kest::win32::authenticode

#endif  // KEST_PLATFORM_WIN32_AUTHENTICODE_DIGEST_H_
