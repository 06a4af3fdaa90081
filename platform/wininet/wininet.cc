// The WinINet entry points: argument checks and handle bookkeeping here, the
// exchange itself in transfer.cc.
#include "platform/wininet/wininet.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/winerror.h"
#include "platform/wininet/connection_pool.h"
#include "platform/wininet/header_block.h"
#include "platform/wininet/internet_handle.h"
#include "platform/wininet/transfer.h"

using kest::wininet::Connection;
using kest::wininet::HandleKind;
using kest::wininet::HandleOptions;
using kest::wininet::HeaderLine;
using kest::wininet::InternetObject;
using kest::wininet::Request;
using kest::wininet::Session;

namespace {

// Maps the handle-based C calls onto shared objects and hands each exchange to a Transfer. A
// session owns the connection pool, a connection refers to its session and adds host and port, and
// a request refers to its connection; HttpSendRequestA walks that chain to assemble one
// TransferRequest. A send moves the request to kSending, then to kComplete, or back to kOpen on
// failure; queries and reads are accepted in kComplete alone. The request's mutex covers its
// headers, state, response and transfer, and is not held while the network is waited on. Errors
// detected here go to SetLastError, with FALSE or null returned.
constexpr DWORD kQueryModifierMask = 0xFFFF0000u;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HINTERNET FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The null test has to come first, since the second test reads through the pointer.
bool Empty(LPCSTR text) { return text == nullptr || *text == '\0'; }

// The header text of a call: (DWORD)-1 means NUL-terminated.
absl::string_view HeaderText(LPCSTR headers, DWORD length) {
  // Null gives an empty text whatever `length` says, so no bytes are read through it.
  if (headers == nullptr) return {};
  if (length == static_cast<DWORD>(-1)) return headers;
  return absl::string_view(headers, length);
}

// Host names and IPv4 literals: letters, digits, '-', '.', '_'; IPv6
// literals: hex digits, ':', '.', and '%' for a zone, possibly bracketed.
bool IsValidServerName(absl::string_view name) {
  // Brackets come off only as a pair: "[::1]" is checked as "::1", while "[::1" keeps its bracket
  // and fails in the loop. The size test also keeps front() and back() off an empty name.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  // Both "" and "[]" end here; the loop below would accept them, having no character to refuse.
  if (name.empty()) return false;
  for (char c : name) {
    // '/', '?', '#', '@' and blanks are not in the set, so a name cannot start another part of the
    // URL it is later pasted into unescaped.
    const bool ok = absl::ascii_isalnum(static_cast<unsigned char>(c)) ||
                    c == '-' || c == '.' || c == '_' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

std::string UrlHost(const std::string& host) {
  // A colon marks an IPv6 literal: "::1" becomes "[::1]" so that the port's colon can be told from
  // the address's own. front() is reached only after a colon was found, hence never on an empty
  // string.
  if (host.find(':') != std::string::npos && host.front() != '[') {
    return absl::StrCat("[", host, "]");
  }
  return host;
}

// Object names go into the request line: no blank or control character.
bool IsValidObjectName(absl::string_view name) {
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
    // comparison below would refuse them.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// Removes a fragment: it is never sent.
std::string WithoutFragment(const std::string& object_name) {
  // With no '#', find gives npos and substr copies the whole name; "/a?b#c" gives "/a?b".
  return object_name.substr(0, object_name.find('#'));
}

// Writes a NUL-terminated text under the sizing rules of HttpQueryInfoA.
BOOL CopyText(const std::string& text, LPVOID buffer, LPDWORD buffer_length) {
  // The size asked for counts the NUL, the length reported on success does not: "200" needs 4
  // bytes and reports 3.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  // A null buffer is the way to ask for the size, so it takes the same path as one that is too
  // small. `buffer_length` itself is read unchecked; HttpQueryInfoA has refused null by then.
  if (buffer == nullptr || *buffer_length < needed) {
    *buffer_length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // Copied by length, because a raw header text has NULs inside it.
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  *buffer_length = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL CopyNumber(DWORD value, LPVOID buffer, LPDWORD buffer_length) {
  if (buffer == nullptr || *buffer_length < sizeof(DWORD)) {
    *buffer_length = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // memcpy makes no demand on the alignment of the caller's buffer.
  std::memcpy(buffer, &value, sizeof(DWORD));
  *buffer_length = sizeof(DWORD);
  return TRUE;
}

// The value of the first response header called `name` (lines[0] is the
// status line).
bool FindHeader(const std::vector<std::string>& lines, absl::string_view name,
                std::string* value) {
  for (size_t i = 1; i < lines.size(); ++i) {
    const absl::string_view line = lines[i];
    const size_t colon = line.find(':');
    // A line without a colon has no name to compare, so it is passed over.
    if (colon == absl::string_view::npos) continue;
    // Blanks around the name are ignored as well as its case, so "content-length : 5" matches
    // "Content-Length" and yields "5".
    if (absl::EqualsIgnoreCase(
            absl::StripAsciiWhitespace(line.substr(0, colon)), name)) {
      *value = std::string(absl::StripAsciiWhitespace(line.substr(colon + 1)));
      return true;
    }
  }
  return false;
}

// One query level of a complete response.
BOOL QueryResponse(const kest::wininet::ResponseHead& response,
                   DWORD attribute, bool as_number, LPVOID buffer,
                   LPDWORD buffer_length) {
  switch (attribute) {
    case HTTP_QUERY_STATUS_CODE:
      return as_number ? CopyNumber(response.status, buffer, buffer_length)
                       : CopyText(absl::StrCat(response.status), buffer,
                                  buffer_length);
    case HTTP_QUERY_CONTENT_LENGTH: {
      std::string value;
      if (!FindHeader(response.header_lines, "Content-Length", &value)) {
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      }
      DWORD number = 0;
      // Only the numeric form parses the value; the text form returns what the server wrote. A
      // value that does not fit a DWORD, such as 4294967296, fails here just like one that is not
      // a number.
      if (as_number && !absl::SimpleAtoi(value, &number)) {
        return Fail(ERROR_HTTP_INVALID_HEADER);
      }
      return as_number ? CopyNumber(number, buffer, buffer_length)
                       : CopyText(value, buffer, buffer_length);
    }
    case HTTP_QUERY_RAW_HEADERS: {
      if (as_number) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
      // Each line ends with a NUL; CopyText adds the NUL of the final empty
      // line.
      std::string raw;
      // For the lines "HTTP/1.1 200 OK" and "A: b", `raw` gets 15 + 1 + 4 + 1 = 21 bytes; CopyText
      // then asks for 22 and reports 21.
      for (const std::string& line : response.header_lines) {
        raw.append(line);
        raw.push_back('\0');
      }
      return CopyText(raw, buffer, buffer_length);
    }
    default:
      return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }
}

BOOL SetTimeoutOption(InternetObject& object, DWORD option, DWORD value) {
  // Works on a copy that is written back whole, so the options not named here keep their values.
  HandleOptions options = object.options();
  // The platform's "infinite" is ours "no limit".
  if (value == 0xFFFFFFFFu) value = 0;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      options.timeouts.connect_ms = value;
      break;
    case INTERNET_OPTION_SEND_TIMEOUT:
      options.timeouts.send_ms = value;
      break;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      options.timeouts.receive_ms = value;
      break;
    default:
      break;
  }
  object.set_options(options);
  return TRUE;
}

}  // namespace

HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy,
                        LPCSTR proxy_bypass, DWORD flags) {
  // An injected failure ends the call before any argument is looked at, and the last error is not
  // touched here.
  if (kest::win32::InjectedFailure("InternetOpenA")) return nullptr;
  // Only the environment's proxy settings or no proxy at all are supported; a named proxy, a
  // bypass list or any flag is refused rather than ignored.
  if ((access_type != INTERNET_OPEN_TYPE_PRECONFIG &&
       access_type != INTERNET_OPEN_TYPE_DIRECT) ||
      !Empty(proxy) || !Empty(proxy_bypass) || flags != 0) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  std::unique_ptr<kest::wininet::ConnectionPool> pool =
      kest::wininet::ConnectionPool::Create();
  if (pool == nullptr) return FailHandle(ERROR_INTERNET_INTERNAL_ERROR);
  // The session takes ownership of the pool. A null agent is stored as "", for which Configure
  // sets no user agent.
  return kest::wininet::InsertHandle(std::make_shared<Session>(
      agent == nullptr ? "" : agent,
      access_type == INTERNET_OPEN_TYPE_PRECONFIG, std::move(pool)));
}

BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer,
                        DWORD buffer_length) {
  if (kest::win32::InjectedFailure("InternetSetOptionA")) return FALSE;
  // The shared pointer keeps the object alive to the end of the call, even if another thread
  // closes the handle meanwhile.
  std::shared_ptr<InternetObject> object =
      kest::wininet::LookupHandle(internet);
  if (object == nullptr) return FALSE;
  // The option is judged before the buffer, so an unknown option reports
  // ERROR_INTERNET_INVALID_OPTION even when the buffer is bad too.
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_MAX_CONNS_PER_SERVER:
    case INTERNET_OPTION_HTTP_DECODING:
      break;
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
  // A longer buffer is accepted; only its first sizeof(DWORD) bytes are read.
  if (buffer == nullptr || buffer_length < sizeof(DWORD)) {
    return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  }
  DWORD value = 0;
  std::memcpy(&value, buffer, sizeof(value));
  if (option == INTERNET_OPTION_HTTP_DECODING) {
    // This test is what makes the static_cast below valid.
    if (object->kind() != HandleKind::kRequest) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    auto& request = static_cast<Request&>(*object);
    // HttpSendRequestA copies the flag under the same lock, so a change made during a send counts
    // from the next send on.
    absl::MutexLock lock(&request.mu);
    request.decode_content = value != 0;
    return TRUE;
  }
  if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) {
    // Zero is refused here, whereas for the timeouts it means no limit.
    if (value == 0) return Fail(ERROR_INVALID_PARAMETER);
    HandleOptions options = object->options();
    // Reaches the pool as `max_idle_connections` when a transfer gives its channel back.
    options.max_connections_per_server = value;
    object->set_options(options);
    return TRUE;
  }
  return SetTimeoutOption(*object, option, value);
}

HINTERNET InternetConnectA(HINTERNET session_handle, LPCSTR server_name,
                           INTERNET_PORT server_port, LPCSTR user_name,
                           LPCSTR password, DWORD service, DWORD /*flags*/,
                           DWORD_PTR /*context*/) {
  if (kest::win32::InjectedFailure("InternetConnectA")) return nullptr;
  std::shared_ptr<Session> session = kest::wininet::LookupHandleOf<Session>(
      session_handle, HandleKind::kSession);
  if (session == nullptr) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || !Empty(user_name) ||
      !Empty(password) || server_name == nullptr) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  if (!IsValidServerName(server_name))
    return FailHandle(ERROR_INTERNET_INVALID_URL);
  // The port is stored as given, possibly INTERNET_DEFAULT_PORT: which number that means depends
  // on the scheme, known only per request.
  return kest::wininet::InsertHandle(std::make_shared<Connection>(
      std::move(session), server_name, server_port));
}

HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR object_name,
                           LPCSTR version, LPCSTR referrer,
                           LPCSTR* accept_types, DWORD flags,
                           DWORD_PTR /*context*/) {
  if (kest::win32::InjectedFailure("HttpOpenRequestA")) return nullptr;
  std::shared_ptr<Connection> connection =
      kest::wininet::LookupHandleOf<Connection>(connect,
                                                HandleKind::kConnection);
  if (connection == nullptr) return nullptr;
  // Parameters without support are refused rather than dropped, so a caller never believes they
  // took effect.
  if (!Empty(referrer) || accept_types != nullptr ||
      (!Empty(version) && absl::string_view(version) != "HTTP/1.1")) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  const std::string verb_text = Empty(verb) ? "GET" : verb;
  const std::string object = Empty(object_name) ? "/" : object_name;
  // The verb shares the request line with the object name and so obeys the same rule: "GET X" is
  // refused.
  if (!IsValidObjectName(verb_text) || !IsValidObjectName(object)) {
    return FailHandle(ERROR_INTERNET_INVALID_URL);
  }
  // INTERNET_FLAG_SECURE is the one flag read; it later selects the scheme and the default port.
  return kest::wininet::InsertHandle(
      std::make_shared<Request>(std::move(connection), verb_text, object,
                                (flags & INTERNET_FLAG_SECURE) != 0));
}

BOOL HttpAddRequestHeadersA(HINTERNET request_handle, LPCSTR headers,
                            DWORD headers_length, DWORD modifiers) {
  if (kest::win32::InjectedFailure("HttpAddRequestHeadersA")) return FALSE;
  std::shared_ptr<Request> request = kest::wininet::LookupHandleOf<Request>(
      request_handle, HandleKind::kRequest);
  if (request == nullptr) return FALSE;
  // Zero and HTTP_ADDREQ_FLAG_ADD do the same thing, append; adding a name twice leaves two lines.
  if (headers == nullptr ||
      (modifiers != 0 && modifiers != HTTP_ADDREQ_FLAG_ADD)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<std::vector<HeaderLine>> lines =
      kest::wininet::ParseHeaderBlock(HeaderText(headers, headers_length));
  // The block is parsed as a whole before the request is touched, so a malformed one adds nothing.
  if (!lines.has_value()) return Fail(ERROR_INVALID_PARAMETER);
  absl::MutexLock lock(&request->mu);
  // A running send has already copied the headers. In the other states the new lines are stored
  // for the next send.
  if (request->state == Request::State::kSending) {
    return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  }
  request->headers.insert(request->headers.end(), lines->begin(), lines->end());
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request_handle, LPCSTR headers,
                      DWORD headers_length, LPVOID optional,
                      DWORD optional_length) {
  if (kest::win32::InjectedFailure("HttpSendRequestA")) return FALSE;
  std::shared_ptr<Request> request = kest::wininet::LookupHandleOf<Request>(
      request_handle, HandleKind::kRequest);
  if (request == nullptr) return FALSE;
  // These lines serve this send alone: they join the transfer's copy below and are not stored in
  // the request.
  std::optional<std::vector<HeaderLine>> extra =
      kest::wininet::ParseHeaderBlock(HeaderText(headers, headers_length));
  if (!extra.has_value()) return Fail(ERROR_INVALID_PARAMETER);
  if (optional == nullptr && optional_length != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }

  const Connection& connection = *request->connection;
  const Session& session = *connection.session;
  // A copy, so options set later do not reach this exchange.
  const HandleOptions options = request->options();
  kest::wininet::TransferRequest transfer;
  const INTERNET_PORT port =
      connection.port != INTERNET_DEFAULT_PORT
          ? connection.port
          : (request->secure ? INTERNET_DEFAULT_HTTPS_PORT
                             : INTERNET_DEFAULT_HTTP_PORT);
  const char* scheme = request->secure ? "https" : "http";
  transfer.server_key =
      absl::StrCat(scheme, "://", UrlHost(connection.host), ":", port);
  transfer.url =
      absl::StrCat(transfer.server_key, WithoutFragment(request->object_name));
  transfer.verb = request->verb;
  transfer.secure = request->secure;
  // POST and PUT count as having a body even without data, so a length of 0 is set for them. A
  // non-null `optional` of length 0 gives any other verb an empty body too.
  transfer.has_body =
      optional != nullptr || request->verb == "POST" || request->verb == "PUT";
  if (optional != nullptr) {
    transfer.body.assign(static_cast<const char*>(optional), optional_length);
  }
  transfer.user_agent = session.agent;
  transfer.use_environment_proxy = session.use_environment_proxy;
  transfer.timeouts = options.timeouts;
  transfer.max_idle_connections = options.max_connections_per_server;
  std::shared_ptr<kest::wininet::Transfer> previous;
  {
    absl::MutexLock lock(&request->mu);
    // Test and change happen under one lock, so of two threads sending on the same handle just one
    // gets through.
    if (request->state == Request::State::kSending) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    request->state = Request::State::kSending;
    request->response = {};
    // Only this reference is taken away; a read in progress holds its own, and the old exchange
    // then lives until that read returns.
    previous = std::move(request->transfer);
    transfer.decode_content = request->decode_content;
    transfer.headers = request->headers;
  }
  // A resend ends the exchange before it, outside the handle's lock.
  previous.reset();
  // The call's own lines follow the stored ones, the order in which BuildHeaderList passes them
  // on.
  transfer.headers.insert(transfer.headers.end(), extra->begin(), extra->end());

  // The Transfer keeps plain references to the pool and the cancel token, so it must not outlive
  // the session and the request that hold them.
  auto exchange = std::make_shared<kest::wininet::Transfer>(
      *session.pool, std::move(transfer), request->cancel);
  kest::wininet::ResponseHead head;
  // Runs without the lock: kSending keeps other sends, queries and reads out in the meantime, and
  // the cancel token can still stop it from another thread.
  const DWORD error = exchange->Start(&head);
  if (error != 0) {
    // The failed exchange goes before the handle can be used again.
    exchange.reset();
    absl::MutexLock lock(&request->mu);
    // With kOpen, queries and reads are refused but the handle can send again; `response` was
    // emptied before the attempt.
    request->state = Request::State::kOpen;
    return Fail(error);
  }
  // Response, transfer and state change under one lock, so whoever sees kComplete also finds the
  // other two in place.
  absl::MutexLock lock(&request->mu);
  request->response = std::move(head);
  request->transfer = std::move(exchange);
  request->state = Request::State::kComplete;
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request_handle, DWORD info_level, LPVOID buffer,
                    LPDWORD buffer_length, LPDWORD index) {
  if (kest::win32::InjectedFailure("HttpQueryInfoA")) return FALSE;
  std::shared_ptr<Request> request = kest::wininet::LookupHandleOf<Request>(
      request_handle, HandleKind::kRequest);
  if (request == nullptr) return FALSE;
  if (buffer_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The low 16 bits name the attribute, the high 16 carry modifiers.
  const DWORD attribute = info_level & ~kQueryModifierMask;
  const DWORD modifiers = info_level & kQueryModifierMask;
  // The comparison is with the whole high half, so the number flag combined with any other
  // modifier is refused as well.
  if (modifiers != 0 && modifiers != HTTP_QUERY_FLAG_NUMBER) {
    return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }
  const bool as_number = modifiers == HTTP_QUERY_FLAG_NUMBER;
  // Each attribute offers a single value, at index 0. Success sets the index to 1, so a caller
  // looping over values gets ERROR_HTTP_HEADER_NOT_FOUND on its next call and stops.
  if (index != nullptr && *index != 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);

  absl::MutexLock lock(&request->mu);
  if (request->state != Request::State::kComplete) {
    return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  }
  const BOOL ok = QueryResponse(request->response, attribute, as_number, buffer,
                                buffer_length);
  // The index stays put on failure, so a call repeated with a larger buffer still finds the value.
  if (ok && index != nullptr) *index = 1;
  return ok;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes_to_read,
                      LPDWORD bytes_read) {
  if (kest::win32::InjectedFailure("InternetReadFile")) return FALSE;
  std::shared_ptr<Request> request =
      kest::wininet::LookupHandleOf<Request>(file, HandleKind::kRequest);
  if (request == nullptr) return FALSE;
  // A null buffer is fine for a read of 0 bytes, which Transfer::Read answers with success and a
  // count of 0.
  if (bytes_read == nullptr || (buffer == nullptr && bytes_to_read != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *bytes_read = 0;
  std::shared_ptr<kest::wininet::Transfer> transfer;
  {
    absl::MutexLock lock(&request->mu);
    if (request->state != Request::State::kComplete) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    // An own reference keeps the exchange alive during the read, even if a resend takes it out of
    // the request.
    transfer = request->transfer;
  }
  // Outside the handle's lock: a read may wait for the server, and the
  // handle's queries and its close must not wait with it.
  size_t count = 0;
  // The count may be less than asked for, as Read returns what is buffered; success with 0 bytes
  // for a nonzero request means the end of the body.
  const DWORD error =
      transfer->Read(static_cast<char*>(buffer), bytes_to_read, &count);
  if (error != 0) return Fail(error);
  *bytes_read = static_cast<DWORD>(count);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET internet) {
  if (kest::win32::InjectedFailure("InternetCloseHandle")) return FALSE;
  // The handle is taken out of the table before OnClose runs. The object itself goes with its last
  // reference, which may belong to a call still running on another thread.
  std::shared_ptr<InternetObject> object =
      kest::wininet::RemoveHandle(internet);
  if (object == nullptr) return FALSE;
  object->OnClose();
  return TRUE;
}
