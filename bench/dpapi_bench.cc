// Data protection through the exports against the floor of its cipher:
// ffi_CryptProtectData then ffi_CryptUnprotectData of 1 MiB, beside OpenSSL
// AES-256-GCM sealing and opening the same buffer with a fresh nonce and an
// output block allocated per call, as the exports must. The rate of the
// exports should stay at 0.8x the floor's or above; the ratio is printed.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "bridge/serialized_data.h"
#include "windows/security_ffi.h"

namespace {

constexpr size_t kSize = 1 << 20;

const std::vector<unsigned char>& Plain() {
  static const auto* plain = new std::vector<unsigned char>(kSize, 0x5a);
  return *plain;
}

// The exports keep the key under $XDG_DATA_HOME: a fresh folder for the run.
const std::string& DataHome() {
  static const std::string* folder = [] {
    std::string pattern = "/var/tmp/dpapi_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return new std::string(pattern);
  }();
  return *folder;
}

void BM_Exports(benchmark::State& state) {
  DataHome();
  SerializedData plain{const_cast<unsigned char*>(Plain().data()), kSize};
  for (auto _ : state) {
    SerializedData sealed = ffi_CryptProtectData(plain);
    SerializedData opened = ffi_CryptUnprotectData(sealed);
    if (opened.length != kSize) state.SkipWithError("round trip failed");
    std::free(sealed.data);  // LocalFree
    std::free(opened.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Exports)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// One AES-256-GCM pass into a newly allocated block; false on failure.
bool Gcm(bool encrypt, const unsigned char* key, const unsigned char* nonce,
         const unsigned char* in, size_t size, unsigned char* tag,
         unsigned char** out) {
  *out = static_cast<unsigned char*>(std::malloc(size));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  bool ok = context != nullptr &&
            EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce,
                              encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(context, *out, &length, in,
                             static_cast<int>(size)) == 1;
  if (ok && !encrypt) {
    ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  }
  ok = ok && EVP_CipherFinal_ex(context, *out + length, &length) == 1;
  if (ok && encrypt) {
    ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  }
  EVP_CIPHER_CTX_free(context);
  return ok;
}

void BM_OpenSslFloor(benchmark::State& state) {
  unsigned char key[32];
  RAND_bytes(key, sizeof(key));
  for (auto _ : state) {
    unsigned char nonce[12];
    unsigned char tag[16];
    unsigned char* sealed = nullptr;
    unsigned char* opened = nullptr;
    const bool ok = RAND_bytes(nonce, sizeof(nonce)) == 1 &&
                    Gcm(true, key, nonce, Plain().data(), kSize, tag, &sealed) &&
                    Gcm(false, key, nonce, sealed, kSize, tag, &opened);
    if (!ok) state.SkipWithError("OpenSSL failed");
    std::free(sealed);
    std::free(opened);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenSslFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::MedianReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    // Rates: the floor's time over the exports'.
    if (const double ratio = reporter.Ratio("BM_OpenSslFloor", "BM_Exports")) {
      std::printf("1 MiB protect + unprotect: exports rate / OpenSSL rate = "
                  "%.2fx (target >= 0.80x)\n",
                  ratio);
    }
    std::error_code ignored;
    std::filesystem::remove_all(DataHome(), ignored);
  });
}
