// The WinINet calls of the network manager, over libcurl: handle types,
// flags, options, query levels, error numbers and the entry points.
#ifndef KEST_PLATFORM_WININET_WININET_H_
#define KEST_PLATFORM_WININET_WININET_H_

#include "platform/win32/types.h"

using HINTERNET = void*;
using LPHINTERNET = HINTERNET*;
using INTERNET_PORT = WORD;

// Access types of InternetOpenA.
#define INTERNET_OPEN_TYPE_PRECONFIG 0u
#define INTERNET_OPEN_TYPE_DIRECT 1u

#define INTERNET_DEFAULT_PORT 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_SERVICE_HTTP 3u

// Flags of HttpOpenRequestA.
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_UI 0x00000200u

// Options of InternetSetOptionA (each a DWORD; HTTP_DECODING a BOOL).
#define INTERNET_OPTION_CONNECT_TIMEOUT 2u
#define INTERNET_OPTION_SEND_TIMEOUT 5u
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6u
#define INTERNET_OPTION_HTTP_DECODING 65u
#define INTERNET_OPTION_MAX_CONNS_PER_SERVER 73u

#define HTTP_ADDREQ_FLAG_ADD 0x20000000u

// Query levels of HttpQueryInfoA and the modifier that asks for a DWORD.
#define HTTP_QUERY_CONTENT_LENGTH 5u
#define HTTP_QUERY_STATUS_CODE 19u
#define HTTP_QUERY_RAW_HEADERS 21u
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

// Error numbers (GetLastError values), the platform's names and values.
#define INTERNET_ERROR_BASE 12000
#define ERROR_INTERNET_OUT_OF_HANDLES 12001L
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_EXTENDED_ERROR 12003L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_PROTOCOL_NOT_FOUND 12008L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_BAD_OPTION_LENGTH 12010L
#define ERROR_INTERNET_OPTION_NOT_SETTABLE 12011L
#define ERROR_INTERNET_SHUTDOWN 12012L
#define ERROR_INTERNET_INCORRECT_USER_NAME 12013L
#define ERROR_INTERNET_INCORRECT_PASSWORD 12014L
#define ERROR_INTERNET_LOGIN_FAILURE 12015L
#define ERROR_INTERNET_INVALID_OPERATION 12016L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_NOT_PROXY_REQUEST 12020L
#define ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND 12021L
#define ERROR_INTERNET_BAD_REGISTRY_PARAMETER 12022L
#define ERROR_INTERNET_NO_DIRECT_ACCESS 12023L
#define ERROR_INTERNET_NO_CONTEXT 12024L
#define ERROR_INTERNET_NO_CALLBACK 12025L
#define ERROR_INTERNET_REQUEST_PENDING 12026L
#define ERROR_INTERNET_INCORRECT_FORMAT 12027L
#define ERROR_INTERNET_ITEM_NOT_FOUND 12028L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_FORCE_RETRY 12032L
#define ERROR_INTERNET_INVALID_PROXY_REQUEST 12033L
#define ERROR_INTERNET_NEED_UI 12034L
#define ERROR_INTERNET_HANDLE_EXISTS 12036L
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR 12039L
#define ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR 12040L
#define ERROR_INTERNET_MIXED_SECURITY 12041L
#define ERROR_INTERNET_CHG_POST_IS_NON_SECURE 12042L
#define ERROR_INTERNET_POST_IS_NON_SECURE 12043L
#define ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED 12044L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP 12046L
#define ERROR_INTERNET_ASYNC_THREAD_FAILED 12047L
#define ERROR_INTERNET_REDIRECT_SCHEME_CHANGE 12048L
#define ERROR_INTERNET_DIALOG_PENDING 12049L
#define ERROR_INTERNET_INSERT_CDROM 12053L
#define ERROR_INTERNET_SEC_CERT_REV_FAILED 12057L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_DOWNLEVEL_SERVER 12151L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_INVALID_HEADER 12153L
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154L
#define ERROR_HTTP_HEADER_ALREADY_EXISTS 12155L
#define ERROR_HTTP_REDIRECT_FAILED 12156L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L
#define ERROR_INTERNET_UNABLE_TO_CACHE_FILE 12158L
#define ERROR_INTERNET_TCPIP_NOT_INSTALLED 12159L
#define ERROR_INTERNET_DISCONNECTED 12163L
#define ERROR_INTERNET_SERVER_UNREACHABLE 12164L
#define ERROR_INTERNET_PROXY_SERVER_UNREACHABLE 12165L
#define ERROR_INTERNET_SEC_INVALID_CERT 12169L
#define ERROR_INTERNET_SEC_CERT_REVOKED 12170L
#define ERROR_INTERNET_FAILED_DUETOSECURITYCHECK 12171L
#define ERROR_INTERNET_NOT_INITIALIZED 12172L
#define ERROR_INTERNET_DECODING_FAILED 12175L

// Every call sets the thread's last error on failure (platform/win32's
// GetLastError). A closed or unknown handle fails with ERROR_INVALID_HANDLE;
// a handle of the wrong kind with ERROR_INTERNET_INCORRECT_HANDLE_TYPE. A
// handle keeps its parent alive: closing a session or connection handle does
// not stop the connection and request handles opened from it. Tests can make
// any call fail through kest::win32::testing::FailNextCall with its name.

// Opens a session. `agent` becomes the User-Agent of its requests (none when
// null or empty). PRECONFIG uses the proxies of the environment (http_proxy,
// https_proxy, no_proxy), DIRECT none; other access types, a proxy name or a
// bypass list are ERROR_INVALID_PARAMETER. Flags must be 0.
HINTERNET InternetOpenA(LPCSTR agent, DWORD access_type, LPCSTR proxy,
                        LPCSTR proxy_bypass, DWORD flags);

// Sets a DWORD option (buffer of at least 4 bytes, else
// ERROR_INTERNET_BAD_OPTION_LENGTH). The three timeouts, in milliseconds
// (defaults 60,000, 30,000, 30,000; 0 or 0xFFFFFFFF: no limit, but libcurl's
// own 300 s bound of a connect remains), are taken on any handle and inherited
// by the handles opened from it afterwards: CONNECT bounds name resolution, the
// TCP connect and the TLS handshake together; SEND bounds a pause of the
// upload and RECEIVE a pause of the download (no byte moving for that long),
// each failing the transfer with ERROR_INTERNET_TIMEOUT. MAX_CONNS_PER_SERVER
// (default 2) is taken on any handle and inherited too: it bounds the idle
// connections the session keeps per server. HTTP_DECODING is taken on a request
// handle: when TRUE, the response's content encodings (gzip, deflate, br)
// are removed. Any other option is ERROR_INTERNET_INVALID_OPTION.
BOOL InternetSetOptionA(HINTERNET internet, DWORD option, LPVOID buffer,
                        DWORD buffer_length);

// Names a server for requests; nothing is connected yet. Port 0 means 80,
// or 443 for secure requests. Only INTERNET_SERVICE_HTTP is offered; a user
// name or password is ERROR_INVALID_PARAMETER; a server name that is not a
// host name or IP literal is ERROR_INTERNET_INVALID_URL.
HINTERNET InternetConnectA(HINTERNET session, LPCSTR server_name,
                           INTERNET_PORT server_port, LPCSTR user_name,
                           LPCSTR password, DWORD service, DWORD flags,
                           DWORD_PTR context);

// Opens a request: verb (null: "GET"), object name (path, query, fragment,
// which is never sent; null or empty: "/"; spaces or control characters are
// ERROR_INTERNET_INVALID_URL), version null or "HTTP/1.1". INTERNET_FLAG_SECURE
// makes it https; the other flags are accepted (nothing is cached, and
// connections are always kept alive). A referrer or accept types are
// ERROR_INVALID_PARAMETER.
HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR object_name,
                           LPCSTR version, LPCSTR referrer,
                           LPCSTR* accept_types, DWORD flags,
                           DWORD_PTR context);

// Adds "Name: value" lines (separated by CRLF; length (DWORD)-1 means up to
// the NUL). A line holding a lone CR or LF, without a colon, or with an
// empty or malformed name makes the call fail with ERROR_INVALID_PARAMETER
// and add nothing. Modifiers 0 or HTTP_ADDREQ_FLAG_ADD add the lines as
// given (name case kept); any other is ERROR_INVALID_PARAMETER.
BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers,
                            DWORD headers_length, DWORD modifiers);

// Sends the request and receives the response, blocking: extra header lines
// as in HttpAddRequestHeadersA, then the body (`optional`, for any verb).
// Redirects are followed, never from https to http
// (ERROR_HTTP_REDIRECT_FAILED). Closing the request handle from another
// thread ends the call promptly with ERROR_INTERNET_OPERATION_CANCELLED. A
// body shorter than its Content-Length fails the call.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headers_length,
                      LPVOID optional, DWORD optional_length);

// Answers about the final response of a sent request (before:
// ERROR_INTERNET_INCORRECT_HANDLE_STATE). Levels: STATUS_CODE, CONTENT_LENGTH
// (absent: ERROR_HTTP_HEADER_NOT_FOUND), RAW_HEADERS (every line of the
// response head, status line first, each ended by a NUL, then one more NUL).
// Text is NUL-terminated and `*buffer_length` becomes its length without the
// last NUL; HTTP_QUERY_FLAG_NUMBER writes a DWORD (length 4). A null or too
// small buffer fails with ERROR_INSUFFICIENT_BUFFER and `*buffer_length` the
// size needed. `index` may be null; only index 0 exists. Other levels are
// ERROR_HTTP_INVALID_QUERY_REQUEST.
BOOL HttpQueryInfoA(HINTERNET request, DWORD info_level, LPVOID buffer,
                    LPDWORD buffer_length, LPDWORD index);

// Copies up to `bytes_to_read` further bytes of the response body; TRUE with
// 0 bytes read at its end.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytes_to_read,
                      LPDWORD bytes_read);

// Closes any handle; closing a request handle during HttpSendRequestA on
// another thread cancels that transfer.
BOOL InternetCloseHandle(HINTERNET internet);

#endif  // KEST_PLATFORM_WININET_WININET_H_
