// SettingManager: the process-wide registry of settings by name and by
// group (the cumulative "/"-separated prefixes of their names).
#ifndef KEST_NET_BASE_SETTING_MANAGER_H_
#define KEST_NET_BASE_SETTING_MANAGER_H_

#include <string>
#include <vector>

#include "net/base/setting.h"

namespace orvo::base {

class SettingManager {
 public:
  // Called by the SettingBase constructor and destructor. A later namesake
  // replaces an earlier one in the name index; unregistering an older one
  // then leaves the name alone.
  static void RegisterSetting(SettingBase* setting);
  static void UnregisterSetting(SettingBase* setting);

  // Test-only: the setting registered under `name`, or null.
  static SettingBase* GetSettingForTesting(const std::string& name);
  // Test-only: FromString on the setting named `name`; false when there is
  // none or the text does not parse.
  static bool SetValueFromStringForTesting(const std::string& name,
                                           const std::string& text);
  // Test-only: the group names recorded for the setting name `name`.
  static std::vector<std::string> GetGroupNamesForTesting(
      const std::string& name);
  // Test-only: the names of the settings in `group`, in address order.
  static std::vector<std::string> GetGroupSettingNamesForTesting(
      const std::string& group);

  class SettingData;

  // Made once per process, on the first registration.
  SettingManager();
  SettingManager(const SettingManager&) = delete;
  SettingManager& operator=(const SettingManager&) = delete;
  ~SettingManager();

 private:
  ReferentPtr<SettingData> data_;
};

// Splits `text` at every occurrence of any character of `delimiters`,
// dropping empty pieces.
std::vector<std::string> SplitString(const std::string& text,
                                     const std::string& delimiters);

}  // namespace orvo::base

#endif  // KEST_NET_BASE_SETTING_MANAGER_H_
