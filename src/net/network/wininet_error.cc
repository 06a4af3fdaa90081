// Classification of WinINet and Win32 error numbers into request outcomes.
#include "net/network/wininet_error.h"

#include <algorithm>
#include <iterator>

#include "absl/strings/str_cat.h"

namespace orvo::net {

namespace {

// Maps an error number to a request outcome by testing in a fixed order: zero, cancellation, 122,
// the two lists, then a catch-all. The lists decide only the status prefix; a failure keeps its
// number both in the text and in platform_error.
constexpr uint32_t kInvalErrors[] = {6,     18,    259,   12005, 12006, 12008,
                                     12012, 12018, 12019, 12020, 12023, 12033,
                                     12047, 12158, 12159, 12167};
constexpr uint32_t kConnectOrInvalErrors[] = {
    12003, 12009, 12011, 12013, 12015, 12016, 12021, 12024, 12025, 12026,
    12028, 12032, 12034, 12036, 12037, 12039, 12040, 12041, 12043, 12045,
    12046, 12048, 12049, 12053, 12157, 12163, 12165, 12169, 12170, 12171};

bool Contains(const uint32_t* begin, const uint32_t* end, uint32_t error) {
  return std::find(begin, end, error) != end;
}

// With the prefix "Status_Inval: " and error 12005, the description becomes "Status_Inval: 12005"
// and platform_error 12005.
RequestResult Failure(const char* prefix, uint32_t error) {
  RequestResult result;
  result.type = kResultNoResponse;
  result.code = kResultFailed;
  result.description = absl::StrCat(prefix, error);
  result.platform_error = static_cast<int32_t>(error);
  return result;
}

}  // namespace

RequestResult WininetErrorToResponseInfo(uint32_t error) {
  RequestResult result;
  if (error == 0) return result;  // {1, 200}
  // Cancellation leaves description and platform_error at their defaults, which keeps it distinct
  // from a failure.
  if (error == 12017) {
    result.type = kResultNoResponse;
    result.code = kResultCancelled;
    return result;
  }
  if (error == 122) return Failure("Status_URLTooLong: ", error);
  if (Contains(std::begin(kInvalErrors), std::end(kInvalErrors), error)) {
    return Failure("Status_Inval: ", error);
  }
  if (Contains(std::begin(kConnectOrInvalErrors),
               std::end(kConnectOrInvalErrors), error)) {
    return Failure("Status_ConnectFailed or Status_Inval: ", error);
  }
  // Numbers in neither list end up here, so 12029 gives "Status_ConnectFailed: 12029".
  return Failure("Status_ConnectFailed: ", error);
}

}  // namespace orvo::net
