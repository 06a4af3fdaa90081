// Fuzzes the configuration core's readers of stored records: arbitrary bytes
// stored under the keys the core reads (registrations, committed and
// uncommitted packages, accounts, last sync), then every read and a sync.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "config/core/storage_keys.h"
#include "fuzz/config_core_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace experiments::vantarel;
  const std::string keys[] = {
      RegisteredPackageKey("pkg"),         CommittedPackageKey("pkg"),
      UncommittedPackageKey("pkg", "a"),   UncommittedPackageKey("pkg", ""),
      std::string(kAccountIdsKey),         std::string(kLastSyncKey),
      RegisteredPackageKey("other"),       CommittedPackageKey("other"),
  };
  FuzzedDataProvider input(data, size);
  kest::fuzz::ConfigCoreHarness harness;
  // Records one after another: the key's index, then a length-prefixed value.
  while (input.remaining_bytes() > 0) {
    const std::string& key =
        keys[input.ConsumeIntegralInRange<size_t>(0, std::size(keys) - 1)];
    harness.storage().Put(key, input.ConsumeRandomLengthString());
  }
  harness.core().Initialize();
  harness.ReadEverything("pkg", "a");
  harness.ReadEverything("pkg", "");
  harness.ReadEverything("other", "a");
  harness.http().SetAccountIds({"a"});
  harness.core().SyncNowIfStale([](auto&&...) {});
  harness.http().CompleteNext(500);
  return 0;
}
