// DpValueProtector: exact round trips, and INTERNAL failures ending in the
// platform's error number for bytes it cannot open or seal.
#include "config/client/storage/dp_value_protector.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "config/client/storage/testing/storage_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/data_protection_key.h"

namespace portablevantarel {
namespace windows {
namespace {

using ::portablevantarel::testing::StorageTest;
using ::portablevantarel::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using DpValueProtectorTest = StorageTest;

// INTERNAL, `prefix`, then nothing but a decimal error number.
void ExpectPlatformFailure(const absl::Status& status,
                           std::string_view prefix) {
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << status;
  const std::string message(status.message());
  // Stops here on a mismatch, since substr below throws when the message is shorter than the
  // prefix.
  ASSERT_THAT(message, StartsWith(std::string(prefix)));
  const std::string number = message.substr(prefix.size());
  // Checked apart from the digits, because the loop below passes on an empty string without
  // testing anything.
  EXPECT_FALSE(number.empty()) << status;
  for (char c : number) EXPECT_TRUE(absl::ascii_isdigit(c)) << status;
}

TEST_F(DpValueProtectorTest, RoundTripsEveryByteOfTheValue) {
  // The third value needs its explicit length of 15: taken from a plain literal it would end at
  // its first byte, a NUL, and repeat the empty case. 70000 bytes is more than a 16-bit length can
  // hold.
  const std::string kValues[] = {
      "",
      "x",
      std::string("\0binary\xff\x00 value", 15),
      std::string(70000, 'v'),
  };
  DpValueProtector protector;
  for (const std::string& value : kValues) {
    SCOPED_TRACE(value.size());
    absl::StatusOr<std::string> sealed = protector.Protect(value);
    ASSERT_TRUE(sealed.ok()) << sealed.status();
    EXPECT_FALSE(sealed->empty());
    // An empty value is found in every string, and a lone x may turn up in a blob by chance, so
    // only the longer values can show that the plaintext is not in the sealed bytes.
    if (value.size() > 1) {
      EXPECT_THAT(*sealed, Not(HasSubstr(value)));
    }
    absl::StatusOr<std::string> opened = protector.Unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.status();
    EXPECT_EQ(*opened, value);
  }
}

TEST_F(DpValueProtectorTest, UnprotectFailsForBytesItDidNotSeal) {
  DpValueProtector protector;
  absl::StatusOr<std::string> sealed = protector.Protect("secret");
  ASSERT_TRUE(sealed.ok()) << sealed.status();
  std::string damaged = *sealed;
  damaged[damaged.size() / 2] ^= 0x01;
  std::string truncated = sealed->substr(0, sealed->size() - 1);

  for (const std::string& bytes :
       {std::string(), std::string("not a blob at all"), damaged, truncated}) {
    SCOPED_TRACE(bytes.size());
    ExpectPlatformFailure(protector.Unprotect(bytes).status(),
                          "DpValueProtector: CryptUnprotectData error: ");
  }
}

TEST_F(DpValueProtectorTest, UnprotectFailsUnderAnotherKey) {
  DpValueProtector protector;
  absl::StatusOr<std::string> sealed = protector.Protect("secret");
  ASSERT_TRUE(sealed.ok()) << sealed.status();
  // The switch comes after sealing, so the blob is intact and only the key differs when it is
  // opened.
  kest::win32::testing::SetDataProtectionKeyFolderForTesting(
      folder_.Child("other_key"));
  ExpectPlatformFailure(protector.Unprotect(*sealed).status(),
                        "DpValueProtector: CryptUnprotectData error: ");
}

TEST_F(DpValueProtectorTest, ProtectFailsWhenNoKeyCanBeMade) {
  const std::string not_a_folder = folder_.Child("file");
  WriteFile(not_a_folder, "x");
  // The key path runs through a regular file, which cannot serve as a folder, so no key can be
  // written there.
  kest::win32::testing::SetDataProtectionKeyFolderForTesting(not_a_folder +
                                                             "/key");
  DpValueProtector protector;
  ExpectPlatformFailure(protector.Protect("secret").status(),
                        "DpValueProtector: CryptProtectData error: ");
}

TEST_F(DpValueProtectorTest, RefusesInputLongerThanABlobCanCount) {
  // Never read: the length alone is refused, before any byte is touched.
  const char byte = 'x';
  // The length is 4294967297, two above the DWORD maximum. Cast to 32 bits it would become 1,
  // which matches the one real byte, so without the length check Protect could seal that byte and
  // report success.
  const std::string_view huge(&byte, (uint64_t{1} << 32) + 1);
  DpValueProtector protector;
  // INVALID_ARGUMENT rather than INTERNAL shows that the refusal came from the length check and
  // not from a platform call.
  EXPECT_EQ(protector.Protect(huge).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(protector.Unprotect(huge).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace windows
}  // namespace portablevantarel
