// Walks the certificate table and decodes the signatures' SPC indirect data.
#include "platform/win32/authenticode_signatures.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <optional>

#include "platform/win32/der_reader.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/winerror.h"

namespace kest::win32::authenticode {
namespace {

// Pulls the PKCS#7 signatures out of a certificate table, decodes the image digest each one
// states, and checks a signer against the content it signed. ReadSignatures yields owned
// structures with exactly one signer each, and the later steps work on one of these at a time.
// DecodeIndirectData must succeed before VerifySignerInfo, which needs the content bytes it
// extracts. Comparing the digest with the image and checking the certificate chain are left to the
// caller.
constexpr uint16_t kRevision2 = 0x0200;
constexpr uint16_t kTypePkcsSignedData = 0x0002;
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";

struct ObjectDeleter {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, ObjectDeleter>;

// The flag 1 makes OBJ_txt2obj take dotted numbers only, so the OID need not be registered with
// OpenSSL. A null object or a failed conversion counts as no match.
bool HasOid(const ASN1_OBJECT* object, const char* oid) {
  ObjectPtr wanted(OBJ_txt2obj(oid, 1));
  return object != nullptr && wanted != nullptr &&
         OBJ_cmp(object, wanted.get()) == 0;
}

// A SignedData with exactly one signer, as every Authenticode signature is.
Pkcs7Ptr ParseSignedData(const uint8_t* der, size_t size) {
  // d2i_PKCS7 advances the pointer it is given, so it gets a copy.
  const unsigned char* cursor = der;
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(size)));
  if (p7 == nullptr || !PKCS7_type_is_signed(p7.get()) ||
      p7->d.sign == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  // AppendNested relies on this check when it takes signer 0 without testing for null.
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
    return nullptr;
  }
  return p7;
}

// Appends the SignedData values of the primary signer's nested-signature
// attributes.
void AppendNested(PKCS7* primary, std::vector<Pkcs7Ptr>* out) {
  PKCS7_SIGNER_INFO* signer =
      sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(primary), 0);
  // This is null when the signer has no unsigned attributes; the count is then -1 and the loop
  // does not run.
  STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (!HasOid(X509_ATTRIBUTE_get0_object(attribute), kNestedSignatureOid)) {
      continue;
    }
    for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, j);
      // For a SEQUENCE the ASN1_TYPE keeps the whole encoding, tag and length included, which is
      // what ParseSignedData expects.
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
      const ASN1_STRING* der = value->value.sequence;
      Pkcs7Ptr nested = ParseSignedData(ASN1_STRING_get0_data(der),
                                        static_cast<size_t>(der->length));
      // A nested value that does not parse is dropped, so an index into the result counts parsed
      // signatures, not stored values. Signatures nested inside a nested one are not looked for.
      if (nested != nullptr) out->push_back(std::move(nested));
    }
  }
}

// The digests a signature may use; weaker ones are refused.
const EVP_MD* AcceptedDigest(const DerElement& oid) {
  // d2i_ASN1_OBJECT needs the tag and length too, hence `encoding` rather than `contents`.
  const unsigned char* cursor = oid.encoding;
  ObjectPtr object(
      d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(oid.encoding_size)));
  if (object == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  switch (OBJ_obj2nid(object.get())) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

}  // namespace

std::vector<Pkcs7Ptr> ReadSignatures(absl::Span<const uint8_t> table) {
  std::vector<Pkcs7Ptr> signatures;
  std::optional<std::vector<PeCertificate>> entries =
      ParseCertificateEntries(table);
  if (!entries.has_value()) return signatures;
  for (const PeCertificate& entry : *entries) {
    if (entry.revision != kRevision2 ||
        entry.certificate_type != kTypePkcsSignedData) {
      continue;
    }
    Pkcs7Ptr primary = ParseSignedData(entry.data.data(), entry.data.size());
    // An entry that fails to parse does not end the search; a later one can still become the
    // primary.
    if (primary == nullptr) continue;
    signatures.push_back(std::move(primary));
    // `primary` was moved from, so the pointer is taken from the vector again. It stays valid
    // while AppendNested grows that vector, because reallocation moves the owning pointers and not
    // the PKCS7 objects.
    AppendNested(signatures[0].get(), &signatures);
    break;
  }
  return signatures;
}

bool DecodeIndirectData(PKCS7* signature, IndirectData* out) {
  if (!PKCS7_type_is_signed(signature) || signature->d.sign == nullptr) {
    return false;
  }
  PKCS7* contents = signature->d.sign->contents;
  if (contents == nullptr || !HasOid(contents->type, kIndirectDataOid)) {
    return false;
  }
  // OpenSSL keeps content of a type it has no structure for as a generic ASN1_TYPE in `other`.
  const ASN1_TYPE* other = contents->d.other;
  if (other == nullptr || other->type != V_ASN1_SEQUENCE ||
      other->value.sequence == nullptr) {
    return false;
  }
  // SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE, messageDigest
  //   DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING } }
  DerReader whole(ASN1_STRING_get0_data(other->value.sequence),
                  static_cast<size_t>(other->value.sequence->length));
  DerElement content, data, digest_info, algorithm, oid, digest;
  // Exactly one SEQUENCE must fill the value; bytes after it are refused.
  if (!whole.Read(0x30, &content) || !whole.empty()) return false;
  DerReader fields(content.contents, content.contents_size);
  if (!fields.Read(0x30, &data) || !fields.Read(0x30, &digest_info)) {
    return false;
  }
  DerReader info(digest_info.contents, digest_info.contents_size);
  if (!info.Read(0x30, &algorithm) || !info.Read(0x04, &digest)) return false;
  DerReader algorithm_fields(algorithm.contents, algorithm.contents_size);
  if (!algorithm_fields.Read(0x06, &oid)) return false;
  const EVP_MD* md = AcceptedDigest(oid);
  // The stated digest must have its algorithm's length, so SHA-256 needs 32 bytes. `out` is filled
  // only after this last check and is left untouched on failure.
  if (md == nullptr ||
      static_cast<size_t>(EVP_MD_get_size(md)) != digest.contents_size) {
    return false;
  }
  out->digest_algorithm = md;
  out->digest.assign(reinterpret_cast<const char*>(digest.contents),
                     digest.contents_size);
  out->signed_content.assign(reinterpret_cast<const char*>(content.contents),
                             content.contents_size);
  return true;
}

X509* SignerCertificate(PKCS7* signature) {
  // The returned stack is new but its certificates are borrowed from `signature`. Freeing the
  // stack alone therefore leaves `certificate` valid for as long as `signature` lives.
  STACK_OF(X509)* signers = PKCS7_get0_signers(signature, nullptr, 0);
  X509* certificate = nullptr;
  if (signers != nullptr && sk_X509_num(signers) == 1) {
    certificate = sk_X509_value(signers, 0);
  }
  sk_X509_free(signers);
  ERR_clear_error();
  return certificate;
}

HRESULT VerifySignerInfo(PKCS7* signature, const IndirectData& data) {
  if (SignerCertificate(signature) == nullptr) return TRUST_E_NO_SIGNER_CERT;
  // BIO_new_mem_buf takes its length as an int, and a negative one would mean a null-terminated
  // string.
  if (data.signed_content.size() > static_cast<size_t>(INT_MAX)) {
    return TRUST_E_BAD_DIGEST;
  }
  // The content travels beside the embedded copy, as Authenticode has it;
  // the chain is checked separately against the trusted roots. A null filter
  // sits on the memory BIO: PKCS7_verify copies a bare memory BIO into one of
  // its own, which it leaks when the signature's digest cannot be set up.
  BIO* memory = BIO_new_mem_buf(data.signed_content.data(),
                                static_cast<int>(data.signed_content.size()));
  // The memory BIO reads `data.signed_content` in place, so that string must stay unchanged until
  // the BIOs are freed.
  BIO* content =
      memory == nullptr ? nullptr : BIO_push(BIO_new(BIO_f_null()), memory);
  if (content == nullptr) {
    BIO_free(memory);
    ERR_clear_error();
    return TRUST_E_BAD_DIGEST;
  }
  // PKCS7_NOVERIFY skips the chain check, which is why the store may be null, and PKCS7_BINARY
  // keeps the content from being translated as text.
  const int verified =
      PKCS7_verify(signature, nullptr, nullptr, content, nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY | PKCS7_NOCHAIN);
  // Frees the filter and the memory BIO behind it together.
  BIO_free_all(content);
  ERR_clear_error();
  return verified == 1 ? 0 : TRUST_E_BAD_DIGEST;
}

}  // namespace kest::win32::authenticode
