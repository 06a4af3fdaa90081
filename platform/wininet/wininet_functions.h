// A table of the WinINet entry points, so that callers can go through it and
// tests can put scripted functions in place of some of them.
#ifndef KEST_PLATFORM_WININET_WININET_FUNCTIONS_H_
#define KEST_PLATFORM_WININET_WININET_FUNCTIONS_H_

#include "platform/wininet/wininet.h"

namespace kest::wininet {

struct WininetFunctions {
  HINTERNET (*InternetOpenA)
  (LPCSTR agent, DWORD access_type, LPCSTR proxy, LPCSTR proxy_bypass,
   DWORD flags);
  BOOL (*InternetSetOptionA)
  (HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length);
  HINTERNET (*InternetConnectA)
  (HINTERNET session, LPCSTR server_name, INTERNET_PORT server_port,
   LPCSTR user_name, LPCSTR password, DWORD service, DWORD flags,
   DWORD_PTR context);
  HINTERNET (*HttpOpenRequestA)
  (HINTERNET connect, LPCSTR verb, LPCSTR object_name, LPCSTR version,
   LPCSTR referrer, LPCSTR* accept_types, DWORD flags, DWORD_PTR context);
  BOOL (*HttpAddRequestHeadersA)
  (HINTERNET request, LPCSTR headers, DWORD headers_length, DWORD modifiers);
  BOOL (*HttpSendRequestA)
  (HINTERNET request, LPCSTR headers, DWORD headers_length, LPVOID optional,
   DWORD optional_length);
  BOOL (*HttpQueryInfoA)
  (HINTERNET request, DWORD info_level, LPVOID buffer, LPDWORD buffer_length,
   LPDWORD index);
  BOOL (*InternetReadFile)
  (HINTERNET file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read);
  BOOL (*InternetCloseHandle)(HINTERNET internet);
};

// The table of the real entry points of platform/wininet/wininet.h.
const WininetFunctions& RealWininetFunctions();

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_WININET_FUNCTIONS_H_
