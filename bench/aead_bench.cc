// The encryption exports beside OpenSSL's EVP AES-128-GCM on the same
// buffers, and signed-manifest verification with the cached keyset beside a
// raw ECDSA P-256 verification of the same signature; prints the throughput
// ratios at the end of the run.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/escaping.h"
#include "bench/median_reporter.h"
#include "benchmark/benchmark.h"
#include "bridge/serialized_data.h"
#include "integrity/manifest/yorin_manifest_verifier.h"
#include "integrity/tink/tink_delegate.h"
#include "platform/aead/testing/ecdsa_test_key.h"
#include "platform/win32/testing/temp_folder.h"

namespace {

// Times library calls and bare OpenSSL counterparts on equal inputs, then compares the two by
// name. GetKeys and GetManifest build their inputs on first use and keep them for the process, so
// a pair of benchmarks works on the same key or manifest. GetManifest also reaches ManifestKey,
// which sets the public keyset flag before a benchmark verifies anything. ThroughputReporter
// collects seconds per iteration under each run's full name, and main pairs those names into
// ratios, so the names built there must match the registered ones. The id below goes into both the
// keyset and the signatures.
constexpr uint32_t kManifestKeyId = 0x5eed5eed;

// Borrows the string's buffer without copying: the string must outlive the view, and the result
// must not go to ffi_FreeSerializedData. The const_cast is there because the struct holds a
// non-const pointer.
SerializedData View(const std::string& bytes) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
          bytes.size()};
}

// One keyset and its 16-byte key, as the floor needs the raw key.
struct Keys {
  std::string keyset;
  std::string key;
};

// Built once and never deleted, so views into the keyset and pointers into the key stay valid for
// the whole process.
const Keys& GetKeys() {
  static const Keys* const keys = [] {
    auto* k = new Keys;
    SerializedData generated = ffi_GenerateKeyset();
    k->keyset.assign(reinterpret_cast<char*>(generated.data), generated.length);
    // The keyset was copied out above, so the export's buffer can be returned here.
    ffi_FreeSerializedData(&generated);
    // The AesGcmKey {key_value (3): 16 bytes} ends the key's value field,
    // which the keyset carries before the status, id and prefix fields.
    const size_t at = k->keyset.find(std::string("\x1a\x10", 2));
    // Without the two marker bytes there is no raw key for the floor, so the run stops instead of
    // comparing different keys.
    if (at == std::string::npos) std::abort();
    k->key = k->keyset.substr(at + 2, 16);
    return k;
  }();
  return *keys;
}

std::string Text(size_t size) { return std::string(size, 'c'); }
// Fifteen bytes that are authenticated but not encrypted. The GCM tag covers them, so decryption
// has to be given the same string as encryption.
const std::string kAd = "associated data";

// The free is inside the timed loop, so a call's cost includes releasing its output, as the
// floor's delete[] does.
void BM_ExportEncrypt(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  for (auto _ : state) {
    SerializedData sealed =
        ffi_Encrypt(View(GetKeys().keyset), View(text), View(kAd));
    if (sealed.data == nullptr) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(sealed.data);
    ffi_FreeSerializedData(&sealed);
  }
  // Counts plaintext bytes only, not the prefix, IV and tag, so the rates of export and floor
  // refer to the same work.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Seals once before the loop and opens that same ciphertext in each iteration, so encryption stays
// out of the measured time.
void BM_ExportDecrypt(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  SerializedData sealed =
      ffi_Encrypt(View(GetKeys().keyset), View(text), View(kAd));
  const std::string ciphertext(reinterpret_cast<char*>(sealed.data), sealed.length);
  ffi_FreeSerializedData(&sealed);
  for (auto _ : state) {
    SerializedData opened =
        ffi_Decrypt(View(GetKeys().keyset), View(ciphertext), View(kAd));
    if (opened.data == nullptr) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(opened.data);
    ffi_FreeSerializedData(&opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The floor: per call a fresh context and key set-up, a random IV and a
// freshly allocated output, as the exports must do; no keyset parse.
const EVP_CIPHER* FloorCipher() {
  // The fetch runs on the first call only; later calls reuse the cipher, so provider lookup is not
  // charged to each iteration.
  static const EVP_CIPHER* const cipher =
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  return cipher;
}

// Returns a new[] buffer that the caller must delete[]. Its layout is 5 prefix bytes, 12 IV bytes,
// the ciphertext and a 16-byte tag: 64 bytes of text give 97, with ciphertext at offset 17 and the
// tag at 81. The prefix bytes are reserved but not written, and BM_EvpDecrypt starts reading after
// them.
unsigned char* FloorEncrypt(const std::string& text, size_t* size) {
  const auto* key = reinterpret_cast<const unsigned char*>(GetKeys().key.data());
  *size = 5 + 12 + text.size() + 16;
  auto* out = new unsigned char[*size];
  RAND_bytes(out + 5, 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex2(ctx, FloorCipher(), key, out + 5, nullptr);
  // A null output marks this input as associated data; it must come before the first plaintext
  // update.
  EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kAd.data()),
                    kAd.size());
  EVP_EncryptUpdate(ctx, out + 17, &n, reinterpret_cast<const unsigned char*>(text.data()),
                    text.size());
  EVP_EncryptFinal_ex(ctx, out + 17 + text.size(), &n);
  // The tag exists only after the final call, so this order matters. GCM adds no padding, so the
  // ciphertext is as long as the text and the tag follows it directly.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 17 + text.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

void BM_EvpEncrypt(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  for (auto _ : state) {
    size_t size = 0;
    unsigned char* out = FloorEncrypt(text, &size);
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EvpDecrypt(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  size_t size = 0;
  unsigned char* sealed = FloorEncrypt(text, &size);
  const auto* key = reinterpret_cast<const unsigned char*>(GetKeys().key.data());
  for (auto _ : state) {
    auto* out = new unsigned char[text.size()];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex2(ctx, FloorCipher(), key, sealed + 5, nullptr);
    // The expected tag has to be set before the final call, which compares it with the computed
    // one.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed + 17 + text.size());
    EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kAd.data()),
                      kAd.size());
    EVP_DecryptUpdate(ctx, out, &n, sealed + 17, text.size());
    // The update above has already written plaintext; only a return of 1 here says that the tag
    // matched.
    if (EVP_DecryptFinal_ex(ctx, out + text.size(), &n) != 1) {
      state.SkipWithError("floor decryption failed");
    }
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  delete[] sealed;
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ExportEncrypt)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_EvpEncrypt)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_ExportDecrypt)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_EvpDecrypt)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);

// --- Signed manifest ------------------------------------------------------

// A manifest of some entries and its signature, written once per size; the
// built-in keyset setting names the key that signed them.
struct SignedManifest {
  kest::win32::testing::TempFolder folder;
  std::string manifest;
  std::string signature;  // without the 5-byte prefix
  std::string manifest_path;
  std::string signature_path;
};

const kest::aead::testing::EcdsaTestKey& ManifestKey() {
  static const kest::aead::testing::EcdsaTestKey* const key = [] {
    auto* k = new kest::aead::testing::EcdsaTestKey;
    absl::SetFlag(&FLAGS_yorin_manifest_public_keyset,
                  absl::Base64Escape(k->TinkPublicKeyset(kManifestKeyId)));
    return k;
  }();
  return *key;
}

// Returns the manifest for this entry count, building, signing and writing it on the first
// request. The objects are never deleted, so their paths and references hold across repetitions.
const SignedManifest& GetManifest(int entries) {
  static auto* const manifests = new std::map<int, SignedManifest*>;
  // A new count inserts a null pointer, which is what the test below detects. Map references stay
  // valid on insertion.
  SignedManifest*& m = (*manifests)[entries];
  if (m == nullptr) {
    auto* s = new SignedManifest;
    for (int i = 0; i < entries; ++i) {
      const std::string path = "data/file_" + std::to_string(i) + ".pak";
      const std::string hash(44, 'h');
      // {manifest_entry {file_path, sha256_hash}}
      std::string entry = std::string(1, '\x0a') + static_cast<char>(path.size()) + path +
                          '\x22' + static_cast<char>(hash.size()) + hash;
      // Each length is written as one byte, which is a valid protobuf varint only below 128. Entry
      // 0 has a 15-byte path and takes 2 + 15 + 2 + 44 = 63 bytes; entry 99 takes 64. A path over
      // 79 bytes would need a two-byte length.
      s->manifest += std::string(1, '\x0a') + static_cast<char>(entry.size()) + entry;
    }
    const std::string prefixed = ManifestKey().TinkSignature(kManifestKeyId, s->manifest);
    // EVP takes the bare signature, while the file and VerifyWithBuiltInKeyset take the prefixed
    // one.
    s->signature = prefixed.substr(5);
    s->manifest_path = s->folder.Child("manifest.pb");
    s->signature_path = s->folder.Child("manifest.sig");
    // The temporary stream closes at the end of the statement, so the file is flushed before its
    // path is used.
    std::ofstream(s->manifest_path, std::ios::binary) << s->manifest;
    std::ofstream(s->signature_path, std::ios::binary) << prefixed;
    m = s;
  }
  return *m;
}

void BM_VerifyManifestExport(benchmark::State& state) {
  const SignedManifest& m = GetManifest(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SerializedData result = VerifyAndExtractYorinManifestInfo(
        m.manifest_path.c_str(), m.signature_path.c_str());
    // {manifest_info (1)} begins a successful result.
    if (result.data == nullptr || result.data[0] != 0x0a) {
      state.SkipWithError("verification failed");
    }
    // This result is released with std::free, unlike the encryption exports' buffers, which go to
    // ffi_FreeSerializedData.
    std::free(result.data);
  }
}

void BM_RawEcdsaVerify(benchmark::State& state) {
  const SignedManifest& m = GetManifest(static_cast<int>(state.range(0)));
  // Fetched outside the loop, so an iteration pays for the context, its key set-up, the hash and
  // the signature check, but not for the digest lookup.
  const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, sha256, nullptr, ManifestKey().key()) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(m.signature.data()),
                         m.signature.size(),
                         reinterpret_cast<const unsigned char*>(m.manifest.data()),
                         m.manifest.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) state.SkipWithError("raw verification failed");
  }
}

void BM_VerifyWithCachedKeyset(benchmark::State& state) {
  const SignedManifest& m = GetManifest(static_cast<int>(state.range(0)));
  // Signed again before the loop because SignedManifest keeps only the signature without its
  // prefix.
  const std::string prefixed = ManifestKey().TinkSignature(kManifestKeyId, m.manifest);
  for (auto _ : state) {
    if (!kest::desktop::libraries::quvo_manifest::VerifyWithBuiltInKeyset(
             m.manifest, prefixed)
             .ok()) {
      state.SkipWithError("verification failed");
    }
  }
}

// Manifests of 1 and 100 entries: the export also reads both files, parses
// the manifest and builds its result, which the floor does not.
BENCHMARK(BM_VerifyManifestExport)->Arg(1)->Arg(100);
BENCHMARK(BM_VerifyWithCachedKeyset)->Arg(1)->Arg(100);
BENCHMARK(BM_RawEcdsaVerify)->Arg(1)->Arg(100);

// --- Ratios ---------------------------------------------------------------

// Prints as the console does and keeps each run's times per iteration by its
// full name ("BM_ExportEncrypt/64"); ratios use the median over repetitions.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Repetitions, or their median when only aggregates are reported.
      const bool sample = run.run_type == Run::RT_Iteration ||
                          run.aggregate_name == "median";
      // Skips failed runs, aggregates such as the mean, and zero iterations, which would divide by
      // zero below. If repetitions and their median both arrive, the result holds for an odd
      // count: 1, 2, 9 becomes 1, 2, 2, 9, and index 2 is still 2.
      if (run.error_occurred || run.iterations == 0 || !sample) continue;
      per_iteration_[run.run_name.str()].push_back(
          run.real_accumulated_time / static_cast<double>(run.iterations));
    }
  }

  // Throughput of `measured` as a share of the floor's.
  void Print(const std::string& measured, const std::string& floor,
             const char* target) {
    const double m = Median(measured);
    const double f = Median(floor);
    // A benchmark that was filtered out or failed has no samples and a median of 0, so its pair
    // prints nothing.
    if (m <= 0 || f <= 0) return;
    // Both sides process the same input, so throughput is the inverse ratio of times: a floor of 2
    // us beside a measured 5 us prints 0.40x. The target is only printed, not checked.
    std::printf("%-34s beside %-26s throughput %.2fx (%s)\n", measured.c_str(),
                floor.c_str(), f / m, target);
  }

 private:
  // Partially reorders the stored samples in place. For an even count it takes the upper middle
  // one: of four samples, the third smallest.
  double Median(const std::string& name) {
    std::vector<double>& times = per_iteration_[name];
    if (times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  }

  std::map<std::string, std::vector<double>> per_iteration_;
};

}  // namespace

int main(int argc, char** argv) {
  ThroughputReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    // These are the Arg values as the library prints them: 16 << 10 is 16384 and 1 << 20 is
    // 1048576. A size changed in only one place drops its ratio silently.
    for (const char* size : {"64", "16384", "1048576"}) {
      // The std::string makes this a comparison of text; two const char pointers would be compared
      // by address.
      const char* target = std::string(size) == "64" ? "target >= 0.33x" : "target >= 0.80x";
      for (const char* op : {"Encrypt", "Decrypt"}) {
        reporter.Print(std::string("BM_Export") + op + "/" + size,
                       std::string("BM_Evp") + op + "/" + size, target);
      }
    }
    for (const char* entries : {"/1", "/100"}) {
      const std::string floor = std::string("BM_RawEcdsaVerify") + entries;
      reporter.Print(std::string("BM_VerifyWithCachedKeyset") + entries, floor,
                     "target >= 0.80x");
      reporter.Print(std::string("BM_VerifyManifestExport") + entries, floor,
                     "whole export, files and result included");
    }
  });
}
