// Test-only: which folder holds the current user's data-protection key, so
// that tests neither read nor make the key in the user's own profile.
#ifndef KEST_PLATFORM_WIN32_TESTING_DATA_PROTECTION_KEY_H_
#define KEST_PLATFORM_WIN32_TESTING_DATA_PROTECTION_KEY_H_

#include <string>

namespace kest::win32::testing {

// Keeps the current user's key in `folder` (made when missing) instead of in
// the user's local application data; an empty folder restores that. Blobs
// sealed under another folder's key no longer open.
void SetDataProtectionKeyFolderForTesting(const std::string& folder);

}  // namespace kest::win32::testing

namespace kest::win32::internal {

// The folder set by SetDataProtectionKeyFolderForTesting, or empty.
std::string DataProtectionKeyFolderOverride();

}  // namespace kest::win32::internal

#endif  // KEST_PLATFORM_WIN32_TESTING_DATA_PROTECTION_KEY_H_
