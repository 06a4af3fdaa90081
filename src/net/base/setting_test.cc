// Tests of settings and the settings registry.
#include "net/base/setting.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/base/setting_manager.h"

namespace orvo::base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks settings through their public interface and the registry through its test-only lookups.
// The registry is shared by the whole process, so the tests keep their settings in locals,
// temporaries or unique_ptrs, and names and group memberships are gone before the next test looks.
// The parsing tables use a fresh setting for each row and compare the result, the stored value and
// the number of listener calls, so that a failed parse is shown to have no side effect.
constexpr char kLogRequests[] = "/orvo/net/AbstractNetworkManager/log_requests";
constexpr char kSimulate[] = "/orvo/net/AbstractNetworkManager/simulate_failures";

// The two settings a network manager declares.
struct ManagerSettings {
  Setting<bool> log_requests{kLogRequests, false, ""};
  Setting<double> simulate_failures{kSimulate, 0.0,
                                    "Fail if randf() < simulate_failures."};
};

TEST(SettingManagerTest, SettingsAreRegisteredForTheirLifetime) {
  auto first = std::make_unique<ManagerSettings>();
  EXPECT_EQ(SettingManager::GetSettingForTesting(kLogRequests),
            &first->log_requests);
  EXPECT_EQ(first->log_requests.GetTypeDescriptor(), "bool");
  EXPECT_EQ(first->simulate_failures.GetTypeDescriptor(), "");
  EXPECT_EQ(first->simulate_failures.GetDocString(),
            "Fail if randf() < simulate_failures.");
  // The leading slash yields no group, and the last piece, log_requests, is left out.
  EXPECT_THAT(SettingManager::GetGroupNamesForTesting(kLogRequests),
              ElementsAre("orvo", "orvo/net", "orvo/net/AbstractNetworkManager"));

  // The newest namesake wins, and destroying it removes the names even
  // though the older settings still exist.
  auto second = std::make_unique<ManagerSettings>();
  EXPECT_EQ(SettingManager::GetSettingForTesting(kLogRequests),
            &second->log_requests);
  EXPECT_EQ(SettingManager::GetSettingForTesting(kSimulate),
            &second->simulate_failures);
  second.reset();
  EXPECT_EQ(SettingManager::GetSettingForTesting(kLogRequests), nullptr);
  EXPECT_EQ(SettingManager::GetSettingForTesting(kSimulate), nullptr);
  // The group's set sorts by address. Within one struct log_requests is declared before
  // simulate_failures and so has the lower address, which makes this order dependable.
  EXPECT_THAT(SettingManager::GetGroupSettingNamesForTesting(
                  "orvo/net/AbstractNetworkManager"),
              ElementsAre(kLogRequests, kSimulate));  // The first's remain.
  // Works although the names have left the index: the group list recorded for each name is kept,
  // so these older settings can still be removed from their groups.
  first.reset();
  EXPECT_THAT(SettingManager::GetGroupSettingNamesForTesting("orvo"), IsEmpty());
}

TEST(SettingManagerTest, NameWithoutSlashIsItsOwnGroup) {
  Setting<bool> setting("plain", true, "");
  EXPECT_THAT(SettingManager::GetGroupNamesForTesting("plain"),
              ElementsAre("plain"));
  EXPECT_THAT(SettingManager::GetGroupSettingNamesForTesting("plain"),
              ElementsAre("plain"));
}

TEST(SettingManagerTest, SetsValuesFromTextByName) {
  ManagerSettings settings;
  EXPECT_TRUE(SettingManager::SetValueFromStringForTesting(kSimulate, "1.0"));
  EXPECT_EQ(settings.simulate_failures.GetValue(), 1.0);
  EXPECT_TRUE(SettingManager::SetValueFromStringForTesting(kLogRequests, "true"));
  EXPECT_TRUE(settings.log_requests);
  EXPECT_FALSE(SettingManager::SetValueFromStringForTesting(kLogRequests, "1"));
  // False here because no setting is found; in the line above the setting exists but refuses the
  // text.
  EXPECT_FALSE(SettingManager::SetValueFromStringForTesting("/no/such", "true"));
}

TEST(SettingTest, BoolFromString) {
  struct Case {
    const char* text;
    bool ok;
    bool value;  // After the call, starting from true.
  } const cases[] = {
      {"true", true, true},       {" false other", true, false},
      {"false", true, false},     {"True", false, true},
      {"TRUE", false, true},      {"1", false, true},
      {"", false, true},          {"  ", false, true},
      {"truex", false, true},
  };
  for (const Case& c : cases) {
    // Starting from true, only an accepted "false" changes the value. The "true" row differs from
    // a refused text by its count: FromString notifies after each successful parse, even when the
    // value stays the same.
    Setting<bool> setting("/test/bool", true, "");
    int notified = 0;
    setting.RegisterListener("k", [&](SettingBase*) { ++notified; });
    EXPECT_EQ(setting.FromString(c.text), c.ok) << c.text;
    EXPECT_EQ(setting.GetValue(), c.value) << c.text;
    EXPECT_EQ(notified, c.ok ? 1 : 0) << c.text;
    EXPECT_EQ(setting.ToString(), c.value ? "true" : "false");
  }
}

TEST(SettingTest, DoubleTextForms) {
  struct Case {
    double value;
    const char* text;
  } const to_string[] = {
      {0.1, "0.1"}, {1.0 / 3, "0.333333333333"}, {1e20, "1e+20"},
      {0, "0"},     {-2.5, "-2.5"},              {1e-7, "1e-07"},
  };
  // With precision 12, the stream switches to an exponent when the decimal exponent is below -4 or
  // at least 12, hence "1e-07" and "1e+20" but plain "0.1". One third is cut to 12 digits.
  for (const Case& c : to_string) {
    EXPECT_EQ(Setting<double>("/test/double", c.value, "").ToString(), c.text);
  }

  struct Parse {
    const char* text;
    bool ok;
    double value;  // After the call, starting from 7.
  } const from_string[] = {
      {"0.25", true, 0.25}, {"3.5abc", true, 3.5}, {" 1e3", true, 1000},
      {"abc", false, 7},    {"", false, 7},
  };
  for (const Parse& c : from_string) {
    // No accepted row yields 7. After a failed read the local in FromString is 0, so finding 7
    // here shows that it was not copied into the setting.
    Setting<double> setting("/test/double", 7, "");
    int notified = 0;
    setting.RegisterListener("k", [&](SettingBase*) { ++notified; });
    EXPECT_EQ(setting.FromString(c.text), c.ok) << c.text;
    EXPECT_EQ(setting.GetValue(), c.value) << c.text;
    EXPECT_EQ(notified, c.ok ? 1 : 0) << c.text;
  }
}

TEST(SettingTest, IntegerTextForms) {
  EXPECT_EQ(Setting<int64_t>("/test/int", 16777216, "").ToString(), "16777216");
  EXPECT_EQ(Setting<int64_t>("/test/int", -3, "").ToString(), "-3");
  struct Parse {
    const char* text;
    bool ok;
    int64_t value;  // After the call, starting from 7.
  } const from_string[] = {
      {"1024", true, 1024},
      {" 12bytes", true, 12},
      {"-1", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 7},  // out of range
      {"abc", false, 7},
      {"", false, 7},
  };
  for (const Parse& c : from_string) {
    // For 9223372036854775808, one past INT64_MAX, the stream stores the maximum and sets its fail
    // flag; the value stays 7 only because FromString tests the flag before assigning.
    Setting<int64_t> setting("/test/int", 7, "");
    int notified = 0;
    setting.RegisterListener("k", [&](SettingBase*) { ++notified; });
    EXPECT_EQ(setting.FromString(c.text), c.ok) << c.text;
    EXPECT_EQ(setting.GetValue(), c.value) << c.text;
    EXPECT_EQ(notified, c.ok ? 1 : 0) << c.text;
  }
}

TEST(SettingTest, ListenersRunInKeyOrderAndCanBeReplacedOrRemoved) {
  Setting<bool> setting("/test/listeners", false, "");
  std::vector<std::string> calls;
  setting.RegisterListener("b", [&](SettingBase*) { calls.push_back("b"); });
  setting.RegisterListener("a", [&](SettingBase*) { calls.push_back("a"); });
  setting.RegisterListener("c", [&](SettingBase*) { calls.push_back("c"); });
  // The second "b" takes over the existing entry, so "b" is never recorded. The map's order puts
  // "a" before "b2" although it was added later. The registry's own listener is also on this
  // setting but adds nothing to calls.
  setting.RegisterListener("b", [&](SettingBase*) { calls.push_back("b2"); });
  setting.UnregisterListener("c");
  ASSERT_TRUE(setting.FromString("true"));
  EXPECT_THAT(calls, ElementsAre("a", "b2"));
}

TEST(SplitStringTest, DropsEmptyPieces) {
  EXPECT_THAT(SplitString("/a//b/c/", "/"), ElementsAre("a", "b", "c"));
  // The delimiters act as a set of characters: the sequence ",;" does not occur in the text, yet
  // it splits at both.
  EXPECT_THAT(SplitString("a,b;c", ",;"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(SplitString("", "/"), IsEmpty());
  // Each slash is found right at start, so no pass has anything to add.
  EXPECT_THAT(SplitString("///", "/"), IsEmpty());
}

}  // namespace
}  // namespace orvo::base
