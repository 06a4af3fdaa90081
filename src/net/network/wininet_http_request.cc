// The blocking WinINet transfer of one request.
#include "net/network/wininet_http_request.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "net/base/logging.h"
#include "net/network/wininet_error.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace orvo::net {

namespace {

// Carries one request through WinINet on the calling thread: Run obtains a connection, Perform
// opens, sends and receives in turn, and Run then closes the handle, completes the request and
// posts done. Steps report through RequestResult, whose default {1, 200} means go on; the first
// failure ends the sequence. Cancel may run on another thread and shares two atomics with them,
// the cancel flag and the request handle, so the steps after opening reload the handle and treat
// null as cancelled. The body goes straight into the ActiveRequest, while header lines collect in
// a vector owned by Run.
constexpr DWORD kMinChunk = 2048;
constexpr DWORD kMaxChunk = 1048576;
constexpr DWORD kMinHeaderBuffer = 2048;
constexpr DWORD kOpenFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                             INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;

RequestResult Response(int32_t status) {
  RequestResult result;
  result.code = status;
  return result;
}

RequestResult Cancelled() {
  RequestResult result;
  result.type = kResultNoResponse;
  result.code = kResultCancelled;
  return result;
}

RequestResult ReceiveFailure(std::string description, DWORD error) {
  RequestResult result;
  result.type = kResultNoResponse;
  result.code = kResultFailed;
  result.description = std::move(description);
  result.platform_error = static_cast<int32_t>(error);
  return result;
}

// Serves both as the test for a 200 to 206 status and as the "go on" test between steps, since a
// default result is {1, 200}.
bool IsSuccess(const RequestResult& result) {
  return result.type == kResultResponse && result.code >= 200 &&
         result.code <= 206;
}

// Whether a header line names a content encoding, which WinINet removes:
// the body then differs in length from the announced Content-Length.
bool HasContentEncoding(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (absl::StartsWithIgnoreCase(line, "Content-Encoding:")) return true;
  }
  return false;
}

}  // namespace

// A negative limit becomes 0, which refuses any non-empty body; ReadBody casts the limit to
// unsigned, where -1 would otherwise turn into a huge allowance.
WininetHttpRequest::WininetHttpRequest(
    const kest::wininet::WininetFunctions& functions,
    orvo::base::ReferentPtr<ActiveRequest> request, NetworkRequest copy,
    int64_t max_body_bytes)
    : functions_(functions),
      request_(std::move(request)),
      copy_(std::move(copy)),
      max_body_bytes_(std::max<int64_t>(max_body_bytes, 0)),
      done_(0) {}

WininetHttpRequest::~WininetHttpRequest() { CloseHandle(); }

std::string WininetHttpRequest::HeaderBlock(
    const std::map<std::string, std::string>& headers) {
  std::string block;
  // The lookup is case-sensitive: {"Cookie": "a=1"} yields "Cookie: flush\r\nCookie: a=1\r\n",
  // while a "cookie" key gets no flush line.
  if (headers.count("Cookie") > 0) block = "Cookie: flush\r\n";
  for (const auto& [name, value] : headers) {
    absl::StrAppend(&block, name, ": ", value, "\r\n");
  }
  return block;
}

std::string WininetHttpRequest::ObjectName(const kest::url::Url& url) {
  std::string name = url.path();
  if (!url.query().empty()) absl::StrAppend(&name, "?", url.query());
  if (!url.ref().empty()) absl::StrAppend(&name, "#", url.ref());
  return name;
}

void WininetHttpRequest::CloseHandle() {
  // The exchange hands the handle to exactly one caller, so Run, Cancel and the destructor can all
  // come here without closing it twice.
  HINTERNET handle = request_handle_.exchange(nullptr);
  if (handle != nullptr) functions_.InternetCloseHandle(handle);
}

void WininetHttpRequest::Cancel() {
  // The flag goes up before the handle is closed, so a read that fails because of the close
  // already finds it set.
  cancel_requested_.store(true);
  // Run tests the flag after storing its handle, so either it sees the flag
  // or this sees the handle.
  CloseHandle();
}

void WininetHttpRequest::Run(ConnectionCache& connections,
                             const std::map<std::string, std::string>& headers) {
  // A request cancelled before it starts takes no connection, but it must still complete and post,
  // or WaitDone would block forever.
  if (cancel_requested()) {
    request_->Complete(Cancelled(), nullptr);
    done_.Post();
    return;
  }
  std::vector<std::string> lines;
  RequestResult result;
  orvo::base::ReferentPtr<WininetConnection> connection =
      connections.GetConnection(request_->url(), &result);
  // A connection failure is already in `result` and passes unchanged to Complete.
  if (IsSuccess(result)) result = Perform(*connection, headers, &lines);
  // Closed while `connection` still holds its reference, so the request handle goes before the
  // connection it was opened on can be closed.
  CloseHandle();
  request_->Complete(result, lines.empty() ? nullptr : &lines);
  // Posted last, so a thread returning from WaitDone knows that Complete has returned.
  done_.Post();
}

RequestResult WininetHttpRequest::Perform(
    const WininetConnection& connection,
    const std::map<std::string, std::string>& headers,
    std::vector<std::string>* lines) {
  if (cancel_requested()) return Cancelled();
  RequestResult result = OpenRequest(connection);
  if (!IsSuccess(result)) return result;
  // Covers a Cancel that ran before OpenRequest stored the handle: it found null and closed
  // nothing, so only the flag tells, and Run closes the handle.
  if (cancel_requested()) return Cancelled();
  result = SendRequest(headers);
  if (!IsSuccess(result)) return result;
  if (cancel_requested()) return Cancelled();
  return ReceiveResponse(lines);
}

RequestResult WininetHttpRequest::OpenRequest(
    const WininetConnection& connection) {
  const char* verb = "GET";
  switch (copy_.method) {
    case kMethodPost: verb = "POST"; break;
    case kMethodPut: verb = "PUT"; break;
    case kMethodDelete: verb = "DELETE"; break;
    // Any other method is sent as GET, and SendRequest then gives it no body.
    default: break;
  }
  const std::string object_name = ObjectName(request_->url());
  DWORD flags = kOpenFlags;
  if (connection.secure()) flags |= INTERNET_FLAG_SECURE;
  HINTERNET handle = functions_.HttpOpenRequestA(
      connection.handle(), verb, object_name.c_str(), /*version=*/nullptr,
      /*referrer=*/nullptr, /*accept_types=*/nullptr, flags, /*context=*/0);
  if (handle == nullptr) return WininetErrorToResponseInfo(GetLastError());
  request_handle_.store(handle);
  return RequestResult();
}

RequestResult WininetHttpRequest::SendRequest(
    const std::map<std::string, std::string>& headers) {
  // Loaded once per step, so a Cancel during the step cannot turn the local to null; the calls on
  // the closed handle fail instead.
  HINTERNET request_handle = handle();
  if (request_handle == nullptr) return Cancelled();
  const std::string block = HeaderBlock(headers);
  if (!block.empty()) {
    functions_.HttpAddRequestHeadersA(request_handle, block.c_str(),
                                      static_cast<DWORD>(block.size()),
                                      HTTP_ADDREQ_FLAG_ADD);
  }
  // Must be set before sending: WinINet then decompresses the body itself, which is why ReadBody
  // cannot hold encoded bodies to their Content-Length.
  DWORD decoding = 1;
  if (!functions_.InternetSetOptionA(request_handle,
                                     INTERNET_OPTION_HTTP_DECODING, &decoding,
                                     sizeof(decoding))) {
    return WininetErrorToResponseInfo(GetLastError());
  }
  const bool has_body = copy_.method == kMethodPost ||
                        copy_.method == kMethodPut ||
                        copy_.method == kMethodDelete;
  // Blocks until the request is sent. The headers were attached above, so none are passed here;
  // the cast is needed because the API takes a non-const pointer.
  const BOOL sent = functions_.HttpSendRequestA(
      request_handle, /*headers=*/nullptr, /*headers_length=*/0,
      has_body ? const_cast<char*>(copy_.body.data()) : nullptr,
      has_body ? static_cast<DWORD>(copy_.body.size()) : 0);
  if (!sent) return WininetErrorToResponseInfo(GetLastError());
  return RequestResult();
}

RequestResult WininetHttpRequest::ReceiveResponse(
    std::vector<std::string>* lines) {
  HINTERNET request_handle = handle();
  if (request_handle == nullptr) return Cancelled();
  DWORD status = 0;
  DWORD size = sizeof(status);
  // The NUMBER flag makes WinINet write a 32-bit integer into `status` instead of text.
  if (!functions_.HttpQueryInfoA(request_handle,
                                 HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                 &status, &size, nullptr)) {
    return ReceiveFailure("Status_DownloadFailed", GetLastError());
  }
  const int32_t code = static_cast<int32_t>(status);
  // Header lines reach the caller for every status (a 503's Retry-After);
  // only a success carries a body.
  if (code < 200 || code > 206) {
    RequestResult result = ReadHeaderLines(lines);
    // ReadHeaderLines reports success as {1, 200}, so the real status is put back: a 503 becomes
    // {1, 503} along with its lines.
    return IsSuccess(result) ? Response(code) : result;
  }
  RequestResult result = ReadBody(lines, code);
  // A body that failed midway is not handed to the completion, in part or
  // whole; its memory goes at once.
  if (!IsSuccess(result)) std::string().swap(*request_->mutable_body());
  return result;
}

RequestResult WininetHttpRequest::ReadBody(std::vector<std::string>* lines,
                                           int32_t status) {
  HINTERNET request_handle = handle();
  if (request_handle == nullptr) return Cancelled();
  DWORD content_length = 0;
  DWORD size = sizeof(content_length);
  // The query fails when no length was announced, as with a chunked response. The early refusal
  // and the truncation check are then skipped, but the limit inside the loop still holds.
  const bool has_length = functions_.HttpQueryInfoA(
      request_handle, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
      &content_length, &size, nullptr);
  // An announced length over the limit is refused before anything is read.
  if (has_length && content_length > max_body_bytes_) return BodyTooLarge();
  // An announced 500 bytes gives a 2048-byte chunk, 5000000 gives 1048576, and an unknown length
  // also takes the maximum.
  const DWORD chunk =
      has_length ? std::clamp(content_length, kMinChunk, kMaxChunk) : kMaxChunk;
  // Not zero-filled: a 1 MiB chunk would cost more than a small response.
  std::unique_ptr<char[]> buffer(new char[chunk]);
  std::string* body = request_->mutable_body();
  uint64_t received = 0;
  for (;;) {
    if (cancel_requested()) return Cancelled();
    DWORD read = 0;
    if (!functions_.InternetReadFile(request_handle, buffer.get(), chunk,
                                     &read)) {
      // A failed read is a broken body, never its end.
      const DWORD error = GetLastError();
      // Once Cancel has set the flag, whatever error the closed handle produced counts as
      // cancellation, not as a broken body.
      if (cancel_requested() || error == 12017) return Cancelled();
      return ReceiveFailure(absl::StrCat("Status_IoFailed_Read: ", error),
                            error);
    }
    // A successful read of zero bytes is how InternetReadFile marks the end.
    if (read == 0) break;
    // Tested before appending, so the body never exceeds the limit: with a limit of 3000 and 2048
    // received, a read of 1000 is refused. The 64-bit sum cannot wrap.
    if (received + read > static_cast<uint64_t>(max_body_bytes_)) {
      return BodyTooLarge();
    }
    body->append(buffer.get(), read);
    received += read;
  }
  // Needed before the length check, which looks for Content-Encoding in these lines.
  RequestResult result = ReadHeaderLines(lines);
  if (!IsSuccess(result)) return result;
  // 900 bytes of an announced 1000 fail as truncated. With an encoding, the announced length
  // counts compressed bytes and `received` decompressed ones, so they are not compared.
  if (has_length && received < content_length && !HasContentEncoding(*lines)) {
    return ReceiveFailure(
        absl::StrCat("Status_IoFailed_Truncated: ", received, " of ",
                     content_length, " bytes"),
        ERROR_INTERNET_CONNECTION_ABORTED);
  }
  return Response(status);
}

RequestResult WininetHttpRequest::BodyTooLarge() {
  ORVO_LOG(WARNING) << "Response body over " << max_body_bytes_
                    << " bytes refused for url: " << request_->url().spec();
  return ReceiveFailure(
      absl::StrCat("Status_ResponseTooLarge: over ", max_body_bytes_, " bytes"),
      ERROR_FILE_TOO_LARGE);
}

RequestResult WininetHttpRequest::ReadHeaderLines(
    std::vector<std::string>* lines) {
  HINTERNET request_handle = handle();
  if (request_handle == nullptr) return Cancelled();
  DWORD size = 0;
  // With no buffer, the call is expected to fail with ERROR_INSUFFICIENT_BUFFER and leave the
  // needed byte count in `size`.
  if (!functions_.HttpQueryInfoA(request_handle, HTTP_QUERY_RAW_HEADERS,
                                 nullptr, &size, nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) {
      return ReceiveFailure("Status_IoFailed_1", error);
    }
  }
  if (size == 0) return RequestResult();
  size = std::max(size, kMinHeaderBuffer);
  std::string buffer(size, '\0');
  if (!functions_.HttpQueryInfoA(request_handle, HTTP_QUERY_RAW_HEADERS,
                                 buffer.data(), &size, nullptr)) {
    return ReceiveFailure("Status_IoFailed_2", GetLastError());
  }
  // NUL-terminated lines, status line first, ended by an empty one.
  size_t start = 0;
  // "HTTP/1.1 200 OK\0A: b\0\0" gives two lines and stops at the empty third. The scan covers the
  // whole buffer, whose zero-filled tail also reads as an empty line.
  while (start < buffer.size()) {
    size_t end = buffer.find('\0', start);
    if (end == std::string::npos) end = buffer.size();
    if (end == start) break;
    lines->push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return RequestResult();
}

}  // namespace orvo::net
