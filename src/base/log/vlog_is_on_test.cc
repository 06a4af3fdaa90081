// VLOG sites honour the global level and the most recent matching pattern,
// and their caches follow every change.
#include "base/log/vlog_is_on.h"

#include <string>
#include <vector>

#include "base/log/globals.h"
#include "base/log/log.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "gtest/gtest.h"

namespace {

using ::absl::log_internal::VLogSite;

struct Case {
  const char* name;
  const char* pattern;  // null: set only the global level
  int level;
  const char* file;     // the site's file
  int query;
  bool enabled;
};

const Case kCases[] = {
    {"GlobalDefaultIsZero", nullptr, 0, "a/b/plain.cc", 1, false},
    {"GlobalLevel", nullptr, 2, "a/b/plain.cc", 2, true},
    {"GlobalLevelAbove", nullptr, 2, "a/b/plain.cc", 3, false},
    {"ExactModule", "net_worker", 3, "src/net/net_worker.cc", 3, true},
    {"ExtensionIgnored", "net_worker", 3, "src/net/net_worker.inc.h", 3, true},
    {"GlobStar", "net_*", 1, "src/net/net_pool.cc", 1, true},
    {"GlobQuestion", "ne?_pool", 1, "src/net/net_pool.cc", 1, true},
    {"NoMatchFallsBackToGlobal", "other", 5, "src/net/net_pool.cc", 1, false},
    {"PathPattern", "*/net/net_pool", 2, "src/net/net_pool.cc", 2, true},
    {"PathPatternMiss", "*/log/net_pool", 2, "src/net/net_pool.cc", 1, false},
    {"NegativeDisables", "net_pool", -1, "src/net/net_pool.cc", 0, false},
};

class VLogSiteTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    // Patterns stay; setting them back to 0 restores the defaults.
    for (const Case& c : kCases) {
      if (c.pattern != nullptr) absl::SetVLogLevel(c.pattern, 0);
    }
    absl::SetGlobalVLogLevel(0);
  }
};

TEST_P(VLogSiteTest, LevelFromPatterns) {
  const Case& c = GetParam();
  // One site queried before the change (its cache must follow) and one made
  // after it (computed fresh), like the status builder's heap sites.
  static std::vector<VLogSite*> sites;  // never freed, as sites must live
  auto* before = new VLogSite(c.file);
  sites.push_back(before);
  EXPECT_FALSE(before->IsEnabled(1));
  if (c.pattern == nullptr) {
    absl::SetGlobalVLogLevel(c.level);
  } else {
    absl::SetVLogLevel(c.pattern, c.level);
  }
  auto* after = new VLogSite(c.file);
  sites.push_back(after);
  EXPECT_EQ(before->IsEnabled(c.query), c.enabled);
  EXPECT_EQ(after->IsEnabled(c.query), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(Patterns, VLogSiteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(VLogTest, SettersReturnPreviousLevels) {
  EXPECT_EQ(absl::SetGlobalVLogLevel(4), 0);
  EXPECT_EQ(absl::SetVLogLevel("fresh_pattern", 2), 4);  // new: the global
  EXPECT_EQ(absl::SetVLogLevel("fresh_pattern", 1), 2);
  EXPECT_EQ(absl::SetGlobalVLogLevel(0), 4);
  absl::SetVLogLevel("fresh_pattern", 0);
}

TEST(VLogTest, MostRecentMatchingPatternWins) {
  VLogSite& site = *new VLogSite("dir/recent_module.cc");  // sites must live
  absl::SetVLogLevel("recent_*", 1);
  absl::SetVLogLevel("recent_module", 3);
  EXPECT_TRUE(site.IsEnabled(3));
  absl::SetVLogLevel("recent_*", 0);  // re-set: now the most recent
  EXPECT_FALSE(site.IsEnabled(1));
  absl::SetVLogLevel("recent_module", 0);
}

TEST(VLogTest, VlogStatementLogsWithVerbosity) {
  kest::testing::CapturingSink sink;
  absl::AddLogSink(&sink);
  int evaluated = 0;
  VLOG(1) << "hidden " << ++evaluated;
  absl::SetVLogLevel("vlog_is_on_test", 2);
  VLOG(2) << "shown";
  VLOG(3) << "hidden " << ++evaluated;
  absl::SetVLogLevel("vlog_is_on_test", 0);
  absl::RemoveLogSink(&sink);

  EXPECT_EQ(evaluated, 0);
  ASSERT_EQ(sink.entries().size(), 1u);
  EXPECT_EQ(sink.entries()[0].text_message(), "shown");
  EXPECT_EQ(sink.entries()[0].verbosity(), 2);
  EXPECT_EQ(sink.entries()[0].log_severity(), absl::LogSeverity::kInfo);
}

}  // namespace
