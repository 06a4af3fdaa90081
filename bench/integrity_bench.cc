// Package integrity against its floors, in one run:
//  - GenerateFileHash of a 256 MiB file beside OpenSSL SHA-256 of the same
//    file read with read(2) in 1 MiB blocks (target: rate >= 0.9x);
//  - WinVerifyTrust of a 64 MiB PE signed by osslsigncode beside
//    `osslsigncode verify` of the same file (target: faster).
// Files are made under /var/tmp at start and removed at the end; the ratios
// of the medians are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "bench/median_reporter.h"
#include "integrity/process_identity/hash_generator.h"
#include "platform/win32/authenticode_chain.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/softpub.h"
#include "platform/win32/winnt.h"
#include "platform/win32/wintrust.h"
#include "tests/support/authenticode_signer.h"

namespace {

namespace pi = ::kest::desktop::libraries::process_identity;

// Measures file hashing and signature verification, each beside an OpenSSL or osslsigncode run on
// the same input. The four benchmarks draw on one set of files that main has made before the run
// starts, so making and signing them falls outside the timings. Making them also sets the trusted
// root flag, which has to be in place before WinVerifyTrust judges the signed image. After the
// runs, main turns the recorded times into two ratios and removes the folder.
constexpr size_t kHashFileSize = size_t{256} << 20;
constexpr size_t kImageCodeSize = size_t{64} << 20;

struct Files {
  std::string folder;
  std::string hash_file;
  std::string signed_image;
  // The signer's trusted root, given both to the flag and to osslsigncode, so that the two
  // verifiers judge the image against the same root.
  std::string root;
};

// Builds everything on the first call and aborts if a step fails, so callers get a complete set.
// The object is never freed, which keeps the paths valid for the cleanup at the end of main.
const Files& TheFiles() {
  static const Files* files = [] {
    auto* f = new Files;
    std::string pattern = "/var/tmp/integrity_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    f->folder = pattern;
    f->hash_file = f->folder + "/hashed.bin";
    std::vector<uint8_t> bytes(kHashFileSize);
    // 31 is odd, so the low byte runs through all 256 values before repeating: 0, 31, 62, and at i
    // = 9, 279 - 256 = 23.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
    if (!kest::testing::WriteBytes(f->hash_file, bytes)) std::abort();
    kest::testing::AuthenticodeSigner signer(f->folder);
    const std::string image = f->folder + "/unsigned.exe";
    f->signed_image = f->folder + "/signed.exe";
    f->root = signer.trusted_root();
    // The order matters: ok() is checked first, and the unsigned image must be on disk before Sign
    // reads it.
    if (!signer.ok() ||
        !kest::testing::WriteBytes(image, kest::testing::SampleImage(kImageCodeSize)) ||
        !signer.Sign(signer.rsa(), image, f->signed_image)) {
      std::abort();
    }
    absl::SetFlag(&FLAGS_authenticode_trusted_roots, f->root);
    return f;
  }();
  return *files;
}

// Widens byte by byte, which is right for ASCII only; the paths made here are ASCII.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

void BM_GenerateFileHash(benchmark::State& state) {
  const std::u16string path = Wide(TheFiles().hash_file);
  // Opened once, outside the loop, as the floor does with its descriptor, so neither side is timed
  // opening the file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  for (auto _ : state) {
    pi::IntegrityData data;
    if (!pi::GenerateFileHash(file, path, &data).ok()) {
      state.SkipWithError("GenerateFileHash failed");
    }
  }
  CloseHandle(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashFileSize));
}
BENCHMARK(BM_GenerateFileHash)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_OpenSslSha256Floor(benchmark::State& state) {
  const int fd = ::open(TheFiles().hash_file.c_str(), O_RDONLY);
  std::vector<unsigned char> buffer(1 << 20);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    // Starts a new digest in the same context, so its allocation is not timed. Together with the
    // seek back to 0, each iteration hashes the whole file: 256 reads of 1 MiB when reads come
    // back full, then one that returns 0.
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
      EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_DigestFinal_ex(context, digest, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashFileSize));
}
BENCHMARK(BM_OpenSslSha256Floor)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_WinVerifyTrust(benchmark::State& state) {
  const std::u16string path = Wide(TheFiles().signed_image);
  for (auto _ : state) {
    // The file is named by path alone; the handle and known subject fields stay null.
    WINTRUST_FILE_INFO file{sizeof(file), path.c_str(), nullptr, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // Zero means the signature was accepted; INVALID_HANDLE_VALUE goes with WTD_UI_NONE, as there
    // is no window to show anything in.
    if (WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data) != 0) {
      state.SkipWithError("WinVerifyTrust failed");
    }
    // A verify with WTD_STATEACTION_VERIFY keeps state that a second call with the same data must
    // release. It runs after a failed verify too, and its cost is part of the measured time.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data);
  }
}
BENCHMARK(BM_WinVerifyTrust)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_OsslsigncodeVerify(benchmark::State& state) {
  const Files& files = TheFiles();
  for (auto _ : state) {
    if (!kest::testing::AuthenticodeSigner::OsslsigncodeVerifies(
            files.signed_image, files.root)) {
      state.SkipWithError("osslsigncode verify failed");
    }
  }
}
BENCHMARK(BM_OsslsigncodeVerify)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  TheFiles();
  kest::bench::MedianReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    // A rate ratio: the floor's time over the hash's.
    if (const double ratio =
            reporter.Ratio("BM_OpenSslSha256Floor", "BM_GenerateFileHash")) {
      std::printf("256 MiB SHA-256: GenerateFileHash rate / OpenSSL rate = "
                  "%.2fx (target >= 0.90x)\n",
                  ratio);
    }
    // Here the times are compared directly: 300 ms for osslsigncode and 200 ms for WinVerifyTrust
    // would print 1.50x. A ratio of zero prints nothing.
    if (const double ratio =
            reporter.Ratio("BM_OsslsigncodeVerify", "BM_WinVerifyTrust")) {
      std::printf("64 MiB signed PE: osslsigncode verify time / "
                  "WinVerifyTrust time = %.2fx (target > 1.00x)\n",
                  ratio);
    }
    // With an error code argument, a failed removal does not throw and leaves the results as
    // printed.
    std::error_code ignored;
    std::filesystem::remove_all(TheFiles().folder, ignored);
  });
}
