// CertGetNameStringW over the certificate's DER, decoded with OpenSSL.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/utf_conversion.h"
#include "platform/win32/wincrypt.h"

namespace {

// Turns an encoded certificate into one display string. FindName decodes the DER into a temporary
// X509, picks a lookup by the requested type and converts its UTF-8 result to UTF-16, which
// CertGetNameStringW copies to the caller. The lookups return nullopt for a missing name, and
// FindName turns that, like a failed decode, into an empty string, so a caller cannot tell the two
// apart.
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct GeneralNamesDeleter {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
struct ObjectDeleter {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};

// OpenSSL allocates the UTF-8 buffer, so it is copied and freed here. An empty value gives an
// empty text, not nullopt, and therefore counts as found.
std::optional<std::string> Utf8Of(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int size = ASN1_STRING_to_UTF8(&utf8, value);
  if (size < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(size));
  OPENSSL_free(utf8);
  return text;
}

// The X509_NAME index searches return a negative number when nothing matches, so callers pass
// their result straight in.
std::optional<std::string> EntryText(const X509_NAME* name, int index) {
  if (index < 0) return std::nullopt;
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  return entry == nullptr ? std::nullopt
                          : Utf8Of(X509_NAME_ENTRY_get_data(entry));
}

// The first rfc822Name of the subject's (or issuer's) alternative name.
std::optional<std::string> AlternativeEmail(X509* certificate, bool issuer) {
  std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(
          certificate, issuer ? NID_issuer_alt_name : NID_subject_alt_name,
          nullptr, nullptr)));
  // Without the extension `names` is null and its count is -1, so the loop does not run.
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_EMAIL) return Utf8Of(name->d.rfc822Name);
  }
  return std::nullopt;
}

// Tries the attributes in the listed order, then the alternative name's email, then whatever entry
// comes first. A subject with O=Acme and OU=Tools but no common name gives "Tools".
std::optional<std::string> SimpleDisplayName(X509* certificate, bool issuer) {
  const X509_NAME* name = issuer ? X509_get_issuer_name(certificate)
                                 : X509_get_subject_name(certificate);
  for (const int nid : {NID_commonName, NID_organizationalUnitName,
                        NID_organizationName, NID_pkcs9_emailAddress}) {
    // Searching from -1 includes entry 0, so the first of several equal attributes wins.
    if (auto text = EntryText(name, X509_NAME_get_index_by_NID(name, nid, -1))) {
      return text;
    }
  }
  if (auto email = AlternativeEmail(certificate, issuer)) return email;
  // An empty name has no entry 0; the -1 makes EntryText return nullopt.
  return EntryText(name, X509_NAME_entry_count(name) > 0 ? 0 : -1);
}

std::optional<std::string> AttributeName(X509* certificate, bool issuer,
                                         const void* oid_text) {
  if (oid_text == nullptr) return std::nullopt;
  std::unique_ptr<ASN1_OBJECT, ObjectDeleter> oid(
      OBJ_txt2obj(static_cast<const char*>(oid_text), 1));
  if (oid == nullptr) return std::nullopt;
  const X509_NAME* name = issuer ? X509_get_issuer_name(certificate)
                                 : X509_get_subject_name(certificate);
  return EntryText(name, X509_NAME_get_index_by_OBJ(name, oid.get(), -1));
}

// Here the alternative name comes before the name's own email attribute, the reverse of
// SimpleDisplayName.
std::optional<std::string> EmailName(X509* certificate, bool issuer) {
  if (auto email = AlternativeEmail(certificate, issuer)) return email;
  const X509_NAME* name = issuer ? X509_get_issuer_name(certificate)
                                 : X509_get_subject_name(certificate);
  return EntryText(name,
                   X509_NAME_get_index_by_NID(name, NID_pkcs9_emailAddress, -1));
}

std::u16string FindName(PCCERT_CONTEXT context, DWORD type, DWORD flags,
                        const void* type_parameter) {
  if (context == nullptr || context->pbCertEncoded == nullptr) return u"";
  // d2i_X509 advances the pointer it is given, so it gets a copy and the context keeps its own.
  const unsigned char* cursor = context->pbCertEncoded;
  std::unique_ptr<X509, X509Deleter> certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(context->cbCertEncoded)));
  if (certificate == nullptr) {
    ERR_clear_error();
    return u"";
  }
  const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
  std::optional<std::string> text;
  switch (type) {
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:  // no friendly-name properties
      text = SimpleDisplayName(certificate.get(), issuer);
      break;
    case CERT_NAME_ATTR_TYPE:
      text = AttributeName(certificate.get(), issuer, type_parameter);
      break;
    case CERT_NAME_EMAIL_TYPE:
      text = EmailName(certificate.get(), issuer);
      break;
    default:
      break;
  }
  // A lookup can queue OpenSSL errors even when a later fallback succeeds; left there, they could
  // be taken for the failure of a later call on this thread.
  ERR_clear_error();
  if (!text.has_value()) return u"";
  std::optional<std::u16string> wide = kest::win32::Utf8ToWide(*text);
  return wide.value_or(u"");
}

}  // namespace

// The result counts the terminating NUL, so 1 means no name. For "Kest" a call without a buffer
// returns 5; with size 3 it writes "Ke" and a NUL and returns 3.
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags,
                         void* type_parameter, LPWSTR name, DWORD size) {
  const std::u16string text = FindName(certificate, type, flags, type_parameter);
  if (name == nullptr || size == 0) return static_cast<DWORD>(text.size() + 1);
  // Size 0 has returned above, so size - 1 cannot wrap.
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::memcpy(name, text.data(), count * sizeof(WCHAR));
  name[count] = u'\0';
  return static_cast<DWORD>(count + 1);
}
