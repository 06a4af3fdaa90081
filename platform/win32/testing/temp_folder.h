// Test fixture support: a fresh folder on a disk file system (not tmpfs,
// so extent maps exist), removed with everything in it afterwards.
#ifndef KEST_PLATFORM_WIN32_TESTING_TEMP_FOLDER_H_
#define KEST_PLATFORM_WIN32_TESTING_TEMP_FOLDER_H_

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"

namespace kest::win32::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = Base() + "/kest_win32_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string Child(const std::string& name) const { return path_ + "/" + name; }
  std::u16string WideChild(const std::string& name) const {
    const std::string child = Child(name);
    return std::u16string(child.begin(), child.end());  // ASCII names only
  }

 private:
  // /tmp may be a tmpfs, which keeps no extent map: prefer /var/tmp then.
  static std::string Base() {
    struct statfs volume;
    if (::statfs("/tmp", &volume) == 0 &&
        volume.f_type != static_cast<decltype(volume.f_type)>(TMPFS_MAGIC)) {
      return "/tmp";
    }
    return "/var/tmp";
  }

  std::string path_;
};

// A gtest fixture holding one TempFolder.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  TempFolder folder_;
};

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_TEMP_FOLDER_H_
