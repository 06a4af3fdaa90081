// Child program: sets the built-in manifest keyset as argv[1] names, verifies
// a signed manifest twice (mending the setting in between where the scenario
// says so) and prints each outcome: "ok" or the error code and message.
// "concurrent_first_use" makes the first verification on eight threads at
// once.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "platform/aead/testing/ecdsa_test_key.h"
#include "platform/win32/testing/temp_folder.h"
#include "tests/integrity/integrity_library.h"

namespace {

using kest::testing::IntegrityLibrary;

void SetKeyset(const std::string& value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag("yorin_manifest_public_keyset");
  std::string error;
  if (flag == nullptr || !flag->ParseFrom(value, &error)) std::abort();
}

std::string Outcome(const std::string& manifest, const std::string& signature) {
  kest::testing::ManifestResult result = kest::testing::ReadManifestResult(
      IntegrityLibrary::Get().verify_manifest(manifest.c_str(), signature.c_str()));
  if (result.has_info) return "ok";
  return std::to_string(result.error_code) + " " + result.message;
}

void PrintOutcome(const char* name, const std::string& manifest,
                  const std::string& signature) {
  std::printf("%s %s\n", name, Outcome(manifest, signature).c_str());
}

// The outcome when every thread had the same one, else "threads differ".
std::string ConcurrentOutcome(const std::string& manifest,
                              const std::string& signature) {
  std::vector<std::string> outcomes(8);
  std::vector<std::thread> threads;
  for (std::string& outcome : outcomes) {
    threads.emplace_back([&] { outcome = Outcome(manifest, signature); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& outcome : outcomes) {
    if (outcome != outcomes[0]) return "threads differ";
  }
  return outcomes[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string scenario = argv[1];
  IntegrityLibrary::Get();  // the library registers the setting
  kest::aead::testing::EcdsaTestKey key;
  const std::string good = absl::Base64Escape(key.TinkPublicKeyset(7));
  kest::win32::testing::TempFolder folder;
  const std::string manifest = folder.Child("m.pb");
  const std::string signature = folder.Child("m.sig");
  std::ofstream(manifest, std::ios::binary) << "";
  std::ofstream(signature, std::ios::binary) << key.TinkSignature(7, "");

  if (scenario == "bad_base64_then_good") SetKeyset("*not base64*");
  if (scenario == "good") SetKeyset(good);
  if (scenario == "secret_keyset") {
    // {primary_key_id 5, key {key_data {type_url "t", SYMMETRIC}, ENABLED, 5, TINK}}
    SetKeyset(absl::Base64Escape(std::string(
        "\x08\x05\x12\x0b\x0a\x05\x0a\x01t\x18\x01\x10\x01\x18\x05\x20\x01", 17)));
  }
  if (scenario == "concurrent_first_use") {
    SetKeyset(good);
    std::printf("first %s\n", ConcurrentOutcome(manifest, signature).c_str());
  } else {
    PrintOutcome("first", manifest, signature);
  }
  SetKeyset(good);
  PrintOutcome("second", manifest, signature);
  return 0;
}
