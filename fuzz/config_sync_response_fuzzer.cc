// Fuzzes the configuration core's handling of a sync response over the
// fakes: the bytes as the body of the service's answer (parse, apply, store),
// then every read of what was stored. The first byte chooses the status: 0
// answers 200 with the rest as body; otherwise the answer is 503 (odd) or
// 429 (even) with the rest as its Retry-After value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/core/proto/vantarel.pb.h"
#include "config/core/storage_keys.h"
#include "fuzz/config_core_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  kest::fuzz::ConfigCoreHarness harness;
  experiments::vantarel::cpp_proto::RegistrationInfo registration;
  registration.set_config_package("pkg");
  registration.set_version(1);
  registration.add_log_sources("source");
  harness.storage().Put(experiments::vantarel::RegisteredPackageKey("pkg"),
                        registration.SerializeAsString());
  harness.http().SetAccountIds({"a", "b"});
  harness.core().SyncNowIfStale([](auto&&...) {});
  harness.clock().Advance(absl::Milliseconds(40));
  if (mode == 0) {
    harness.http().CompleteNext(200, rest);
  } else {
    harness.http().CompleteNext(mode % 2 == 1 ? 503 : 429, "",
                                {{"Retry-After", rest}});
    // A retry the answer scheduled runs and is answered as a failure.
    harness.scheduler().AdvanceSeconds(86400);
    harness.http().CompleteNext(500);
  }
  harness.ReadEverything("pkg", "a");
  harness.ReadEverything("pkg", "");
  return 0;
}
