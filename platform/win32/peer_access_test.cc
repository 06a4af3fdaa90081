// The peer access check: entries in order, deny before a later allow, no
// DACL, an empty one, the default descriptor and group membership.
#include "platform/win32/peer_access.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/win32/sddl.h"
#include "platform/win32/testing/unprivileged_child.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winnt.h"

namespace kest::win32 {
namespace {

constexpr uid_t kOwner = 1000;
constexpr pid_t kNoProcess = 0x7ffffff0;  // no supplementary groups

class Descriptor {
 public:
  explicit Descriptor(const char16_t* sddl) {
    if (sddl != nullptr) {
      EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl, SDDL_REVISION_1, &descriptor_, nullptr));
    }
  }
  ~Descriptor() { LocalFree(descriptor_); }
  const void* get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

TEST(PeerAccessTest, EvaluatesTheDacl) {
  struct Case {
    const char16_t* sddl;  // null: the default descriptor
    uid_t uid;
    gid_t gid;
    DWORD desired;
    bool granted;
  };
  constexpr DWORD kRead = GENERIC_READ;
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  const Case cases[] = {
      {u"D:(A;;GRGW;;;S-1-22-1-1001)", 1001, 1001, kReadWrite, true},
      {u"D:(A;;GR;;;S-1-22-1-1001)", 1001, 1001, kReadWrite, false},
      {u"D:(A;;GR;;;S-1-22-1-1001)", 1002, 1002, kRead, false},
      // Rights add up over several entries.
      {u"D:(A;;GR;;;S-1-22-1-1001)(A;;FW;;;WD)", 1001, 1001, kReadWrite, true},
      // A deny before an allow refuses its rights (a deny of GW would also
      // take the READ_CONTROL and SYNCHRONIZE that GR needs); an allow
      // before a deny has granted them.
      {u"D:(D;;0x2;;;S-1-22-1-1001)(A;;GA;;;WD)", 1001, 1001, GENERIC_WRITE, false},
      {u"D:(D;;0x2;;;S-1-22-1-1001)(A;;GA;;;WD)", 1001, 1001, kRead, true},
      {u"D:(A;;GA;;;S-1-22-1-1001)(D;;GA;;;WD)", 1001, 1001, kReadWrite, true},
      // Generic rights in entries and requests meet as file rights.
      {u"D:(A;;FR;;;WD)", 1001, 1001, kRead, true},
      {u"D:(A;;GR;;;WD)", 1001, 1001, FILE_READ_DATA, true},
      {u"D:(A;;GR;;;WD)", 1001, 1001, FILE_WRITE_DATA, false},
      // No DACL, or a null one: everyone; an empty one: nobody.
      {u"O:BA", 1001, 1001, kReadWrite, true},
      {u"D:NO_ACCESS_CONTROL", 1001, 1001, kReadWrite, true},
      {u"D:", 1001, 1001, kRead, false},
      {u"D:", 0, 0, kRead, false},
      // ... except that the owner may still read and change the DACL.
      {u"D:", kOwner, kOwner, READ_CONTROL, true},
      {u"D:(D;;RC;;;OW)", kOwner, kOwner, READ_CONTROL, false},
      // Inherit-only entries do not apply to the object.
      {u"D:(A;IO;GA;;;WD)", 1001, 1001, kRead, false},
      // The default: owner, SYSTEM and administrators full, everyone read.
      {nullptr, kOwner, kOwner, kReadWrite, true},
      {nullptr, 0, 0, kReadWrite, true},
      {nullptr, 1001, 1001, kRead, true},
      {nullptr, 1001, 1001, kReadWrite, false},
      // Aliases: BA and SY are root; AU, IU, BU every user; OW the owner.
      {u"D:(A;;GA;;;BA)", 0, 0, kReadWrite, true},
      {u"D:(A;;GA;;;BA)", 1001, 1001, kReadWrite, false},
      {u"D:(A;;GA;;;SY)", 0, 0, kReadWrite, true},
      {u"D:(A;;GA;;;AU)(A;;GA;;;IU)", 1001, 1001, kReadWrite, true},
      {u"D:(A;;GA;;;BU)", 65534, 65534, kReadWrite, true},
      {u"D:(A;;GA;;;OW)", kOwner, kOwner, kReadWrite, true},
      {u"D:(A;;GA;;;OW)", 1001, 1001, kReadWrite, false},
      // MAXIMUM_ALLOWED alone asks for whatever is granted, if anything.
      {u"D:(A;;GR;;;WD)", 1001, 1001, 0x02000000, true},
      {u"D:", 1001, 1001, 0x02000000, false},
      // The primary group.
      {u"D:(A;;GA;;;S-1-22-2-1234)", 1001, 1234, kReadWrite, true},
      {u"D:(A;;GA;;;S-1-22-2-1234)", 1001, 1001, kReadWrite, false},
  };
  for (const Case& c : cases) {
    Descriptor descriptor(c.sddl);
    const PeerCredentials peer{kNoProcess, c.uid, c.gid};
    EXPECT_EQ(PeerIsGranted(descriptor.get(), kOwner, peer, c.desired), c.granted)
        << "case " << (&c - cases);
  }
}

// Supplementary groups come from the peer process itself.
TEST(PeerAccessTest, SupplementaryGroupsOfThePeerProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a child's groups";
  testing::UnprivilegedChild child({4321});
  ASSERT_GT(child.pid(), 0);
  const PeerCredentials peer{child.pid(), testing::kNobody, testing::kNobody};
  Descriptor member(u"D:(A;;GA;;;S-1-22-2-4321)");
  Descriptor other(u"D:(A;;GA;;;S-1-22-2-4322)");
  EXPECT_TRUE(PeerIsGranted(member.get(), kOwner, peer, GENERIC_READ));
  EXPECT_FALSE(PeerIsGranted(other.get(), kOwner, peer, GENERIC_READ));
}

}  // namespace
}  // namespace kest::win32
