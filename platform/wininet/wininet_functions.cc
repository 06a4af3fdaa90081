// The table of the real WinINet entry points.
#include "platform/wininet/wininet_functions.h"

namespace kest::wininet {

const WininetFunctions& RealWininetFunctions() {
  static constexpr WininetFunctions kReal = {
      &::InternetOpenA,    &::InternetSetOptionA,     &::InternetConnectA,
      &::HttpOpenRequestA, &::HttpAddRequestHeadersA, &::HttpSendRequestA,
      &::HttpQueryInfoA,   &::InternetReadFile,       &::InternetCloseHandle,
  };
  return kReal;
}

}  // namespace kest::wininet
