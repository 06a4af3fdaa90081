// The tree reset's permission bits over a small tree that holds symbolic
// links pointing into and out of it.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/aclapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// root/{file, sub/{deep_file}, link_out -> ../outside, link_in -> file}
class TreeResetTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = folder_.Child("root");
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);
    for (const std::string& file :
         {root_ + "/file", root_ + "/sub/deep_file", folder_.Child("outside")}) {
      std::ofstream(file) << "x";
      ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    ASSERT_EQ(::symlink("../outside", (root_ + "/link_out").c_str()), 0);
    ASSERT_EQ(::symlink("file", (root_ + "/link_in").c_str()), 0);
  }

  // Converts `sddl` and applies its DACL to the tree as the exports do.
  DWORD Reset(const char16_t* sddl, const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl, SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    std::u16string wide(path.begin(), path.end());
    const DWORD result = TreeResetNamedSecurityInfoW(
        wide.data(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr, FALSE, nullptr, ProgressInvokeNever,
        nullptr);
    LocalFree(descriptor);
    return result;
  }

  std::string root_;
};

TEST_F(TreeResetTest, ModesFromTheDacl) {
  const std::string group = "S-1-22-2-" + std::to_string(::getegid());
  const std::u16string group_sddl =
      u"D:P(A;OICI;FA;;;OW)(A;OICI;FR;;;" +
      std::u16string(group.begin(), group.end()) + u")";
  struct Case {
    std::u16string sddl;
    mode_t root, file, sub, deep_file;
  };
  const Case cases[] = {
      {u"D:P(A;OICI;FA;;;OW)(A;OICI;FR;;;WD)", 0744, 0744, 0744, 0744},
      // NP: the entry reaches only the root's direct children.
      {u"D:P(A;OICI;FA;;;OW)(A;OICINP;GX;;;WD)", 0711, 0711, 0711, 0700},
      // IO with OI: not the root, nor folders, but files at every depth.
      {u"D:P(A;OICI;FA;;;OW)(A;OIIO;FW;;;WD)", 0700, 0722, 0700, 0722},
      // A deny before an allow takes the write bit from every class.
      {u"D:P(D;OICI;FW;;;WD)(A;OICI;FA;;;WD)", 0555, 0555, 0555, 0555},
      // An entry that is not inheritable sets the root alone.
      {u"D:P(A;;FA;;;WD)", 0777, 0000, 0000, 0000},
      {group_sddl, 0740, 0740, 0740, 0740},
      {u"D:NO_ACCESS_CONTROL", 0777, 0777, 0777, 0777},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((root_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(Reset(c.sddl.c_str(), root_), 0u);
    const std::string text(c.sddl.begin(), c.sddl.end());
    EXPECT_EQ(ModeOf(root_), c.root) << text;
    EXPECT_EQ(ModeOf(root_ + "/file"), c.file) << text;
    EXPECT_EQ(ModeOf(root_ + "/sub"), c.sub) << text;
    EXPECT_EQ(ModeOf(root_ + "/sub/deep_file"), c.deep_file) << text;
    // Links are not followed: the file outside keeps its bits.
    EXPECT_EQ(ModeOf(folder_.Child("outside")), 0600u) << text;
  }
}

// A folder whose bits keep the walker out gets its new bits first.
TEST_F(TreeResetTest, FolderClosedToTheOwner) {
  ASSERT_EQ(::chmod((root_ + "/sub").c_str(), 0), 0);
  EXPECT_EQ(Reset(u"D:P(A;OICI;FA;;;OW)", root_), 0u);
  EXPECT_EQ(ModeOf(root_ + "/sub"), 0700u);
  EXPECT_EQ(ModeOf(root_ + "/sub/deep_file"), 0700u);
}

TEST_F(TreeResetTest, RootThatIsALinkIsRefused) {
  const std::string link = folder_.Child("root_link");
  ASSERT_EQ(::symlink("root", link.c_str()), 0);
  EXPECT_EQ(Reset(u"D:P(A;OICI;FA;;;WD)", link),
            static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  EXPECT_EQ(ModeOf(root_), 0755u);
  EXPECT_EQ(ModeOf(root_ + "/file"), 0600u);
}

TEST_F(TreeResetTest, Arguments) {
  PACL none = nullptr;
  std::u16string wide(root_.begin(), root_.end());
  std::u16string missing = wide + u"/missing";
  struct Case {
    LPWSTR name;
    SE_OBJECT_TYPE type;
    SECURITY_INFORMATION info;
    BOOL keep_explicit;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, FALSE, ERROR_INVALID_PARAMETER},
      {wide.data(), SE_UNKNOWN_OBJECT_TYPE, DACL_SECURITY_INFORMATION, FALSE, ERROR_INVALID_PARAMETER},
      {wide.data(), SE_FILE_OBJECT, 0, FALSE, ERROR_INVALID_PARAMETER},
      {wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, FALSE, ERROR_NOT_SUPPORTED},
      {wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, TRUE, ERROR_NOT_SUPPORTED},
      {missing.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, FALSE, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeResetNamedSecurityInfoW(c.name, c.type, c.info, nullptr, nullptr,
                                          none, nullptr, c.keep_explicit, nullptr,
                                          ProgressInvokeNever, nullptr),
              c.error);
  }
  BYTE damaged[8] = {9, 0, 8, 0, 0, 0, 0, 0};  // revision 9
  EXPECT_EQ(TreeResetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        reinterpret_cast<PACL>(damaged), nullptr,
                                        FALSE, nullptr, ProgressInvokeNever, nullptr),
            static_cast<DWORD>(ERROR_INVALID_ACL));
  EXPECT_EQ(ModeOf(root_), 0755u);
}

}  // namespace
}  // namespace kest::win32
