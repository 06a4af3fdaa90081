// The WinINet error number that stands for a failed libcurl transfer.
#ifndef KEST_PLATFORM_WININET_CURL_ERRORS_H_
#define KEST_PLATFORM_WININET_CURL_ERRORS_H_

#include <curl/curl.h>

#include "platform/win32/types.h"

namespace kest::wininet {

// `code` is the transfer's result (not CURLE_OK); `verify_result` is its
// X.509 verification result (CURLINFO_SSL_VERIFYRESULT), which tells the
// certificate failures apart.
DWORD WininetErrorFromCurl(CURLcode code, long verify_result);

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_CURL_ERRORS_H_
