// Parsing the system CA bundle costs milliseconds and takes OpenSSL's
// global decoder locks, so it is done once per change of the test CA
// instead of once per connection.
#include "platform/wininet/trust_store.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"
#include "platform/wininet/testing/additional_ca.h"

// Empty in a deployment: the library never parses a command line. Tests and
// the host stand-in set it through abseil's flag registry.
ABSL_FLAG(std::string, test_ca_file, "",
          "Test only: a PEM file of CA certificates trusted on top of the "
          "system store by every new TLS connection.");

namespace kest::wininet {
namespace {

struct StoreState {
  std::string built_for;         // the test CA file `store` was built with
  X509_STORE* store = nullptr;   // null: not built yet
};

ABSL_CONST_INIT absl::Mutex store_mu(absl::kConstInit);
StoreState* store_state ABSL_GUARDED_BY(store_mu) = nullptr;

StoreState& State() ABSL_EXCLUSIVE_LOCKS_REQUIRED(store_mu) {
  if (store_state == nullptr) store_state = new StoreState;
  return *store_state;
}

// libcurl's built-in CA bundle and folder (what it would load itself).
void CurlDefaultCaLocations(std::string* file, std::string* folder) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return;
  char* value = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &value) == CURLE_OK &&
      value != nullptr) {
    *file = value;
  }
  value = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &value) == CURLE_OK &&
      value != nullptr) {
    *folder = value;
  }
  curl_easy_cleanup(easy);
}

// The system's certificates, then the test CA; null when a file named
// cannot be loaded. The flags are the ones libcurl sets on its own stores.
X509_STORE* BuildStore(const std::string& test_ca_file) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  std::string bundle;
  std::string folder;
  CurlDefaultCaLocations(&bundle, &folder);
  bool ok = true;
  if (!bundle.empty()) ok = X509_STORE_load_file(store, bundle.c_str()) == 1;
  // The folder is looked up by subject hash only when a chain needs it.
  if (ok && !folder.empty()) {
    ok = X509_STORE_load_path(store, folder.c_str()) == 1;
  }
  if (ok && !test_ca_file.empty()) {
    ok = X509_STORE_load_file(store, test_ca_file.c_str()) == 1;
  }
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  X509_STORE_set_flags(store,
                       X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

CURLcode InstallTrustStore(CURL*, void* ssl_ctx, void*) {
  const std::string test_ca_file = absl::GetFlag(FLAGS_test_ca_file);
  absl::MutexLock lock(&store_mu);
  StoreState& state = State();
  if (state.store != nullptr && state.built_for != test_ca_file) {
    X509_STORE_free(state.store);
    state.store = nullptr;
  }
  if (state.store == nullptr) {
    state.store = BuildStore(test_ca_file);
    state.built_for = test_ca_file;
  }
  if (state.store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The SSL_CTX takes its own reference.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), state.store);
  return CURLE_OK;
}

void SetAdditionalCaFileForTesting(const std::string& pem_path) {
  absl::SetFlag(&FLAGS_test_ca_file, pem_path);
  absl::MutexLock lock(&store_mu);
  StoreState& state = State();
  // Rebuilt at the next new connection, so a rewritten file is read again.
  if (state.store != nullptr) X509_STORE_free(state.store);
  state.store = nullptr;
}

}  // namespace kest::wininet
