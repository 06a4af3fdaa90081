// Module reader: crafted maps text and the test process itself.
#include "platform/crashdump/module_reader.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace crashpad {
namespace {

// Exercises the maps parser at three levels: single lines, one crafted text with many mappings,
// and the real maps of live processes. The crafted cases pin exact values and refusals. The live
// tests cannot do that, since load addresses change from run to run, so they ask which module
// holds the address of a known function and compare its path. No test depends on state left by
// another.
TEST(ParseMapsLineTest, Fields) {
  MapsEntry entry;
  ASSERT_TRUE(ParseMapsLine(
      "7f12a0000000-7f12a0021000 r-xp 00001000 fd:01 1234567    /usr/lib/x.so",
      &entry));
  EXPECT_EQ(entry.start, 0x7f12a0000000u);
  EXPECT_EQ(entry.end, 0x7f12a0021000u);
  EXPECT_STREQ(entry.permissions, "r-xp");
  EXPECT_EQ(entry.offset, 0x1000u);
  EXPECT_EQ(entry.inode, 1234567u);
  EXPECT_EQ(entry.path, "/usr/lib/x.so");
  EXPECT_FALSE(entry.deleted);
}

// Padding before the path is dropped, while spaces inside it are kept. The mark " (deleted)"
// counts only with its leading space and something before it: "/ (deleted)" gives "/", but a path
// that is just "(deleted)" stays a path and is not flagged.
TEST(ParseMapsLineTest, PathForms) {
  struct Case {
    const char* line;
    const char* path;
    bool deleted;
  };
  // The list type is spelled out because a range-for cannot deduce an element type from nested
  // braces alone.
  for (const Case& c : std::initializer_list<Case>{
           {"1000-2000 rw-p 00000000 00:00 0", "", false},
           {"1000-2000 rw-p 00000000 00:00 0 ", "", false},
           {"1000-2000 rw-p 00000000 00:00 0          [heap]", "[heap]", false},
           {"1000-2000 r--p 00000000 08:02 42  /opt/My Game/lib a.so",
            "/opt/My Game/lib a.so", false},
           {"1000-2000 r--p 00000000 08:02 42 /tmp/lib.so (deleted)",
            "/tmp/lib.so", true},
           {"1000-2000 r--s 00000000 00:05 9 /memfd:pool (deleted)",
            "/memfd:pool", true},
           {"1000-2000 r--p 00000000 08:02 42 / (deleted)", "/", true},
           {"1000-2000 r--p 00000000 08:02 42  (deleted)", "(deleted)", false},
       }) {
    // A fresh entry for each case keeps a path or flag left by the previous line from satisfying
    // the checks.
    MapsEntry entry;
    ASSERT_TRUE(ParseMapsLine(c.line, &entry)) << c.line;
    EXPECT_EQ(entry.path, c.path) << c.line;
    EXPECT_EQ(entry.deleted, c.deleted) << c.line;
  }
}

// Some cases would pass a lenient number parser. The 17-digit addresses would wrap to 0 and 1,
// which looks like a valid range, and strtoull would accept "-1" as a huge inode, so refusal
// depends on strict digit and overflow checks.
TEST(ParseMapsLineTest, MalformedLinesAreRefused) {
  for (const char* line : {
           "",
           "1000-2000",
           "1000-2000 r-xp 00000000 08:02",
           "2000-1000 r-xp 00000000 08:02 1 /a",       // end before start
           "1000-1000 r-xp 00000000 08:02 1 /a",       // empty
           "1000-2000 rwxq 00000000 08:02 1 /a",       // bad sharing flag
           "1000-2000 r-x 00000000 08:02 1 /a",        // short permissions
           "1000-2000 r-xp 0000000g 08:02 1 /a",       // offset not hex
           "1000-2000 r-xp 00000000 0802 1 /a",        // no device colon
           "1000-2000 r-xp 00000000 08:02 x /a",       // inode not decimal
           "1000-2000 r-xp 00000000 08:02 -1 /a",
           "10000000000000000-10000000000000001 r-xp 0 08:02 1 /a",  // 65 bits
           "1000-2000 r-xp 00000000 08:02 99999999999999999999 /a",  // > 2^64
           "1000-2000  r-xp 00000000 08:02 1 /a",      // empty field
           "-2000 r-xp 00000000 08:02 1 /a",
       }) {
    MapsEntry entry;
    EXPECT_FALSE(ParseMapsLine(line, &entry)) << line;
  }
}

// The text mixes what must be grouped with what must be skipped. A damaged line in the middle must
// not end the parse, the last line has no newline, and pseudo-mappings such as [vdso] are left out
// although their offset is 0.
TEST(ModulesFromMapsTest, GroupsMappingsByFile) {
  const char* maps =
      "00400000-00401000 r--p 00000000 08:02 10 /opt/game/host\n"
      "00401000-00405000 r-xp 00001000 08:02 10 /opt/game/host\n"
      "00405000-00406000 rw-p 00005000 08:02 10 /opt/game/host\n"
      "00406000-00408000 rw-p 00000000 00:00 0 \n"
      "01000000-01100000 rw-p 00000000 00:00 0          [heap]\n"
      "this line is damaged\n"
      "7f0000000000-7f0000001000 r--p 00000000 08:02 20 /usr/lib/with space.so\n"
      "7f0000001000-7f0000003000 r-xp 00001000 08:02 20 /usr/lib/with space.so\n"
      "7f0000003000-7f0000004000 ---p 00000000 00:00 0 \n"
      "7f0000004000-7f0000005000 rw-p 00003000 08:02 20 /usr/lib/with space.so\n"
      "7f1000000000-7f1000002000 r-xp 00000000 08:02 30 /tmp/plugin.so (deleted)\n"
      // The same file loaded a second time is a second module.
      "7f2000000000-7f2000001000 r--p 00000000 08:02 20 /usr/lib/with space.so\n"
      "7f2000001000-7f2000002000 r-xp 00001000 08:02 20 /usr/lib/with space.so\n"
      // A file mapped at an offset without its start is a module of its own.
      "7f3000000000-7f3000001000 r--s 00004000 08:02 40 /var/data.bin\n"
      "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0          [stack]\n"
      "7ffc00100000-7ffc00102000 r-xp 00000000 00:00 0          [vdso]";
  const std::vector<ModuleSnapshot> modules = ModulesFromMaps(maps);
  // A size is the end of the last mapping minus the base, not the sum of the mappings. The library
  // at 0x7f0000000000 has 0x4000 bytes mapped from its file but size 0x5000, because the anonymous
  // page at 0x7f0000003000 lies inside its span.
  const std::vector<std::tuple<uint64_t, uint64_t, std::string>> expected = {
      {0x400000, 0x6000, "/opt/game/host"},
      {0x7f0000000000, 0x5000, "/usr/lib/with space.so"},
      {0x7f1000000000, 0x2000, "/tmp/plugin.so"},
      {0x7f2000000000, 0x2000, "/usr/lib/with space.so"},
      {0x7f3000000000, 0x1000, "/var/data.bin"},
  };
  // This must be an ASSERT, as the loop below indexes both vectors by the size of one.
  ASSERT_EQ(modules.size(), expected.size());
  for (size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(modules[i].base, std::get<0>(expected[i])) << i;
    EXPECT_EQ(modules[i].size, std::get<1>(expected[i])) << i;
    EXPECT_EQ(modules[i].path, std::get<2>(expected[i])) << i;
  }
}

// Finds the module whose half-open range [base, base + size) contains the address, or returns
// null. The result points into the caller's vector, so it is valid only while that vector lives
// unchanged.
const ModuleSnapshot* ModuleHolding(const std::vector<ModuleSnapshot>& modules,
                                    const void* address) {
  const auto value = reinterpret_cast<uint64_t>(address);
  for (const ModuleSnapshot& module : modules) {
    // The base is compared first so that the subtraction cannot wrap, and comparing the distance
    // with the size avoids forming base + size, which could overflow.
    if (module.base <= value && value - module.base < module.size) return &module;
  }
  return nullptr;
}

TEST(ReadProcessModulesTest, FindsThisProgramAndTheCLibrary) {
  std::vector<ModuleSnapshot> modules;
  ASSERT_TRUE(ReadProcessModules(getpid(), &modules));
  char self[PATH_MAX];
  // The maps file names the real file, so the /proc/self/exe link has to be resolved before the
  // paths can be compared.
  ASSERT_NE(realpath("/proc/self/exe", self), nullptr);

  // ModuleHolding is compiled into this test, so its own address marks the program's module.
  const ModuleSnapshot* program =
      ModuleHolding(modules, reinterpret_cast<const void*>(&ModuleHolding));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->path, self);

  const ModuleSnapshot* libc =
      ModuleHolding(modules, reinterpret_cast<const void*>(&::getpid));
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(libc->path.find("libc"), std::string::npos) << libc->path;
  // Strictly rising bases show both the address order and that no module is listed twice.
  for (size_t i = 1; i < modules.size(); ++i) {
    EXPECT_GT(modules[i].base, modules[i - 1].base);
  }
}

TEST(ReadProcessModulesTest, AProcessThatIsGoneFails) {
  std::vector<ModuleSnapshot> modules;
  // The largest pid_t, 2147483647, is far above the highest pid Linux hands out, so no process can
  // have it and the test need not start and reap one.
  EXPECT_FALSE(ReadProcessModules(std::numeric_limits<pid_t>::max(), &modules));
}

}  // namespace
}  // namespace crashpad
