// libcurl result codes mapped to WinINet error numbers: one table row per
// code that a transfer of ours can end with, the internal error otherwise.
#include "platform/wininet/curl_errors.h"

#include <openssl/x509_vfy.h>

#include "platform/win32/winerror.h"
#include "platform/wininet/wininet.h"

namespace kest::wininet {
namespace {

struct Mapping {
  CURLcode code;
  DWORD error;
};

constexpr Mapping kMappings[] = {
    // Only our own http/https URLs are started, so an unsupported scheme
    // comes from a redirect, e.g. https to http refused by the protocols.
    {CURLE_UNSUPPORTED_PROTOCOL, ERROR_HTTP_REDIRECT_FAILED},
    // The object name or host did not form a URL.
    {CURLE_URL_MALFORMAT, ERROR_INTERNET_INVALID_URL},
    // The host (or the proxy) has no address.
    {CURLE_COULDNT_RESOLVE_PROXY, ERROR_INTERNET_NAME_NOT_RESOLVED},
    {CURLE_COULDNT_RESOLVE_HOST, ERROR_INTERNET_NAME_NOT_RESOLVED},
    // Refused, unreachable, or no socket could be made.
    {CURLE_COULDNT_CONNECT, ERROR_INTERNET_CANNOT_CONNECT},
    {CURLE_INTERFACE_FAILED, ERROR_INTERNET_CANNOT_CONNECT},
    {CURLE_NO_CONNECTION_AVAILABLE, ERROR_INTERNET_CANNOT_CONNECT},
    // The proxy refused the tunnel.
    {CURLE_PROXY, ERROR_INTERNET_CANNOT_CONNECT},
    // Not an HTTP response, or none at all before the peer closed.
    {CURLE_WEIRD_SERVER_REPLY, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_GOT_NOTHING, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    // The connection ended before the body's announced end.
    {CURLE_PARTIAL_FILE, ERROR_INTERNET_CONNECTION_ABORTED},
    // Writing to the peer failed (it closed or reset the connection).
    {CURLE_SEND_ERROR, ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_SEND_FAIL_REWIND, ERROR_INTERNET_CONNECTION_ABORTED},
    // Reading from the peer failed: the connection was reset.
    {CURLE_RECV_ERROR, ERROR_INTERNET_CONNECTION_RESET},
    // libcurl's own connect timeout (ours for pauses is mapped directly).
    {CURLE_OPERATION_TIMEDOUT, ERROR_INTERNET_TIMEOUT},
    // A callback of ours stopped the transfer: only cancellation does.
    {CURLE_ABORTED_BY_CALLBACK, ERROR_INTERNET_OPERATION_CANCELLED},
    // Allocation failed inside libcurl.
    {CURLE_OUT_OF_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    // Too many redirects.
    {CURLE_TOO_MANY_REDIRECTS, ERROR_HTTP_REDIRECT_FAILED},
    // The TLS handshake or channel failed for a reason other than the
    // certificate (protocol, cipher, our CA file unreadable, shutdown).
    {CURLE_SSL_CONNECT_ERROR, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CERTPROBLEM, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CIPHER, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CACERT_BADFILE, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_SHUTDOWN_FAILED, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_ENGINE_INITFAILED, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CRL_BADFILE, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    // The server's certificate was issued by an issuer we do not trust.
    {CURLE_SSL_ISSUER_ERROR, ERROR_INTERNET_INVALID_CA},
    // The stapled revocation status was bad or missing.
    {CURLE_SSL_INVALIDCERTSTATUS, ERROR_INTERNET_SEC_CERT_REV_FAILED},
    // The server asked for a client certificate.
    {CURLE_SSL_CLIENTCERT, ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED},
    // A content encoding could not be removed.
    {CURLE_BAD_CONTENT_ENCODING, ERROR_INTERNET_DECODING_FAILED},
    // An argument libcurl refused.
    {CURLE_BAD_FUNCTION_ARGUMENT, ERROR_INVALID_PARAMETER},
};

// CURLE_PEER_FAILED_VERIFICATION: the chain did not verify (OpenSSL's
// result says why), or the host name did not match. libcurl checks the name
// before it reads OpenSSL's result, which then still holds its placeholder
// "not OK" (X509_V_ERR_UNSPECIFIED).
DWORD CertificateError(long verify_result) {
  switch (verify_result) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_CERT_REVOKED:
      return ERROR_INTERNET_SEC_CERT_REVOKED;
    default:
      return ERROR_INTERNET_INVALID_CA;
  }
}

}  // namespace

DWORD WininetErrorFromCurl(CURLcode code, long verify_result) {
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    return CertificateError(verify_result);
  }
  for (const Mapping& mapping : kMappings) {
    if (mapping.code == code) return mapping.error;
  }
  return ERROR_INTERNET_INTERNAL_ERROR;
}

}  // namespace kest::wininet
