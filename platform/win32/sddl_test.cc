// The SDDL converter: the exact bytes of a descriptor, the sections it may
// hold, and the error of each kind of text that does not parse.
#include <algorithm>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace {

// The descriptor's bytes in hex, or "error <code>".
std::string Convert(const char16_t* text, DWORD revision = SDDL_REVISION_1) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  SetLastError(0);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, revision,
                                                            &descriptor, &size)) {
    return "error " + std::to_string(GetLastError());
  }
  std::string bytes(static_cast<const char*>(descriptor), size);
  LocalFree(descriptor);
  return absl::BytesToHexString(bytes);
}

TEST(SddlTest, LaysOutHeaderDaclOwnerGroup) {
  EXPECT_EQ(Convert(u"O:BAG:SYD:P(A;OICI;GA;;;SY)(D;;FW;;;S-1-22-1-1000)"),
            // header: revision 1, control 0x9004 (self-relative, protected,
            // DACL present), owner at 0x48, group at 0x58, no SACL, DACL
            // at 0x14
            "01000490"
            "48000000"
            "58000000"
            "00000000"
            "14000000"
            // ACL: revision 2, 0x34 bytes, 2 entries
            "0200340002000000"
            // allow, OI|CI, 0x14 bytes, GENERIC_ALL, S-1-5-18
            "0003140000000010010100000000000512000000"
            // deny, no flags, 0x18 bytes, FILE_GENERIC_WRITE, S-1-22-1-1000
            "0100180016011200010200000000001601000000e8030000"
            // owner S-1-5-32-544, group S-1-5-18
            "01020000000000052000000020020000"
            "010100000000000512000000");
}

TEST(SddlTest, SectionsAndFlags) {
  struct Case {
    const char16_t* text;
    std::string hex;
  };
  const Case cases[] = {
      // Empty text: a descriptor with nothing in it.
      {u"", "0100008000000000000000000000000000000000"},
      // Owner only: no DACL present.
      {u"O:S-1-22-1-7",
       "0100008014000000000000000000000000000000"
       "010200000000001601000000" "07000000"},
      // An empty DACL is present with no entries.
      {u"D:", "0100048000000000000000000000000014000000" "0200080000000000"},
      // A null DACL is present but has no list.
      {u"D:NO_ACCESS_CONTROL", "0100048000000000000000000000000000000000"},
      // AI and AR; an inherited entry; a hex mask; world and interactive.
      {u"D:AIAR(A;ID;0x1200a9;;;WD)(A;NPIO;GR;;;IU)",
       "0100048500000000000000000000000014000000" "0200300002000000"
       "00101400" "a9001200" "0101000000000001" "00000000"
       "000c1400" "00000080" "0101000000000005" "04000000"},
      // The remaining aliases.
      {u"D:(A;;GW;;;BU)(A;;GX;;;AU)(A;;FX;;;OW)(A;;FR;;;CO)",
       "0100048000000000000000000000000014000000" "02005c0004000000"
       "00001800" "00000040" "0102000000000005" "20000000" "21020000"
       "00001400" "00000020" "0101000000000005" "0b000000"
       "00001400" "a0001200" "0101000000000003" "04000000"
       "00001400" "89001200" "0101000000000003" "00000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.text), c.hex)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

TEST(SddlTest, TextThatDoesNotParse) {
  std::u16string huge = u"D:";
  for (int i = 0; i < 2000; ++i) huge += u"(A;;GA;;;S-1-5-21-1-2-3-4)";
  struct Case {
    std::u16string text;
    DWORD error;
  };
  const Case cases[] = {
      {u"ERROR:(D;;GA;;;WD)", ERROR_INVALID_PARAMETER},
      {u"D:(A;;GA;;;WD", ERROR_INVALID_PARAMETER},       // unclosed
      {u"D:X(A;;GA;;;WD)", ERROR_INVALID_PARAMETER},     // unknown DACL flag
      {u"O:BAO:SY", ERROR_INVALID_PARAMETER},            // repeated section
      {u"D:D:", ERROR_INVALID_PARAMETER},
      {u"S:(AU;SA;GA;;;WD)", ERROR_INVALID_PARAMETER},   // no system ACLs
      {u" D:", ERROR_INVALID_PARAMETER},
      {u"O:XX", ERROR_INVALID_SID},
      {u"G:S-1-", ERROR_INVALID_SID},
      {u"D:(A;;ROB;;;WD)", ERROR_INVALID_ACL},           // unknown right
      {u"D:(A;;GA;;;Nonexistent account)", ERROR_INVALID_ACL},
      {u"D:(X;;GA;;;WD)", ERROR_INVALID_ACL},            // entry type
      {u"D:(OA;;GA;;;WD)", ERROR_INVALID_ACL},
      {u"D:(A;QQ;GA;;;WD)", ERROR_INVALID_ACL},          // entry flag
      {u"D:(A;;GA;;;WD;(x))", ERROR_INVALID_ACL},        // extra field
      {u"D:(A;;GA;;WD)", ERROR_INVALID_ACL},             // missing field
      {u"D:(A;;GA;x;;WD)", ERROR_INVALID_ACL},           // object GUID
      {u"D:(A;;0x1FFFFFFFF;;;WD)", ERROR_INVALID_ACL},
      {u"D:(A;;0x;;;WD)", ERROR_INVALID_ACL},
      {u"D:(A;;GA;;;S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16)",
       ERROR_INVALID_ACL},                                // 16 sub-authorities
      {u"D:(A;;GA;;;S-1-5-4294967296)", ERROR_INVALID_ACL},
      {u"D:NO_ACCESS_CONTROL(A;;GA;;;WD)", ERROR_INVALID_ACL},
      {huge, ERROR_INVALID_ACL},                          // above 64 KiB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.text.c_str()), "error " + std::to_string(c.error))
        << std::string(c.text.begin(), c.text.begin() + std::min<size_t>(c.text.size(), 60));
  }
}

TEST(SddlTest, ArgumentsAndRevision) {
  EXPECT_EQ(Convert(u"D:(A;;GA;;;WD)", 2),
            "error " + std::to_string(ERROR_UNKNOWN_REVISION));
  EXPECT_EQ(Convert(nullptr), "error " + std::to_string(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      u"D:", SDDL_REVISION_1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      u"D:", SDDL_REVISION_1, &descriptor, nullptr));  // the size is optional
  LocalFree(descriptor);
}

TEST(SddlTest, GetSecurityDescriptorDacl) {
  struct Case {
    const char16_t* text;
    BOOL present;
    bool has_list;
  };
  for (const Case& c : {Case{u"O:BA", FALSE, false}, Case{u"D:", TRUE, true},
                        Case{u"D:NO_ACCESS_CONTROL", TRUE, false}}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        c.text, SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = 2;
    PACL dacl = nullptr;
    BOOL defaulted = 2;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_EQ(present, c.present);
    if (present) {
      EXPECT_EQ(dacl != nullptr, c.has_list);
      EXPECT_EQ(defaulted, FALSE);
    }
    if (c.has_list) {
      EXPECT_EQ(dacl->AceCount, 0);
      EXPECT_EQ(dacl->AclSize, sizeof(ACL));
    }
    SetLastError(0);
    EXPECT_FALSE(GetSecurityDescriptorDacl(descriptor, nullptr, &dacl, &defaulted));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    LocalFree(descriptor);
  }
  BOOL present;
  PACL dacl;
  BOOL defaulted;
  EXPECT_FALSE(GetSecurityDescriptorDacl(nullptr, &present, &dacl, &defaulted));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  BYTE absolute[40] = {1, 0, 4, 0};  // revision 1, DACL present, not relative
  EXPECT_FALSE(GetSecurityDescriptorDacl(absolute, &present, &dacl, &defaulted));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

}  // namespace
