// The process-wide settings registry: settings by name, group names by
// setting name, and groups with their members and listeners.
#include "net/base/setting_manager.h"

#include <atomic>
#include <map>
#include <set>

#include "absl/base/thread_annotations.h"
#include "absl/container/btree_map.h"
#include "absl/synchronization/mutex.h"
#include "net/base/static_deleter.h"

namespace orvo::base {

// Keeps the registry in one reference-counted block of data under one mutex. Registering a setting
// files it under its name and under each group derived from that name, hooks a listener onto it
// and hands it a counted reference to the data. Unregistering goes through that reference instead
// of the manager, so it reaches the same data even if the manager is gone. A name leads to its
// newest setting, while groups hold addresses, so namesakes can be members side by side.
class SettingManager::SettingData : public Shareable {
 public:
  struct Group {
    // Not owned: a setting's destructor takes its address out of here.
    std::set<SettingBase*> settings;
    std::map<std::string, SettingBase::ListenerInfo> listeners;
  };

  absl::Mutex mutex;
  absl::btree_map<std::string, SettingBase*> settings_by_name
      ABSL_GUARDED_BY(mutex);
  // Entries stay when a setting is unregistered, so an older namesake destroyed later still finds
  // the groups it must leave.
  std::map<std::string, std::vector<std::string>> groups_by_setting
      ABSL_GUARDED_BY(mutex);
  std::map<std::string, Group> groups ABSL_GUARDED_BY(mutex);
};

namespace {

std::atomic<SettingManager*> manager_slot{nullptr};

SettingManager* GetManager() {
  return GetOrMakeSingleton<SettingManager>(
      manager_slot, "SettingManager*", [] { return new SettingManager; });
}

// "a/b/c" gives "a" and "a/b"; a name of one piece is its own group.
std::vector<std::string> GroupNames(const std::string& name) {
  // Empty pieces are dropped, so "/orvo/net/x" splits into orvo, net and x; x is removed and the
  // groups are "orvo" and "orvo/net". An empty name gets no group.
  std::vector<std::string> pieces = SplitString(name, "/");
  if (pieces.size() > 1) pieces.pop_back();
  std::vector<std::string> groups;
  std::string group;
  for (const std::string& piece : pieces) {
    group = group.empty() ? piece : group + "/" + piece;
    groups.push_back(group);
  }
  return groups;
}

void UnregisterLocked(SettingManager::SettingData& data, SettingBase* setting)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(data.mutex) {
  const std::string& name = setting->GetName();
  // Group membership is by address, so it is dropped even for a setting
  // whose name now belongs to a newer namesake: a destroyed setting never
  // stays in a group.
  for (const std::string& group : data.groups_by_setting[name]) {
    data.groups[group].settings.erase(setting);
  }
  auto it = data.settings_by_name.find(name);
  // If A and then B register one name, the index holds B: removing A leaves the entry alone, and
  // removing B erases it without putting A back.
  if (it != data.settings_by_name.end() && it->second == setting) {
    data.settings_by_name.erase(it);
  }
}

}  // namespace

SettingManager::SettingManager() : data_(new SettingData) {}

SettingManager::~SettingManager() = default;

void SettingManager::RegisterSetting(SettingBase* setting) {
  ReferentPtr<SettingData> data = GetManager()->data_;
  absl::MutexLock lock(&data->mutex);
  const std::string& name = setting->GetName();
  UnregisterLocked(*data, setting);
  std::vector<std::string> groups = GroupNames(name);
  for (const std::string& group : groups) {
    data->groups[group].settings.insert(setting);
  }
  data->settings_by_name[name] = setting;
  data->groups_by_setting[name] = std::move(groups);
  // Group listeners hear of every change of a member; the callback holds
  // the data so it stays valid for as long as the setting.
  SettingData* raw = data.Get();
  setting->RegisterListener("SettingManager", [raw](SettingBase* changed) {
    // Listeners are copied under the mutex and called after its release. A listener that changes
    // or creates a setting takes this mutex again, which would deadlock if it were still held.
    std::vector<SettingBase::Listener> to_call;
    {
      absl::MutexLock lock(&raw->mutex);
      for (const std::string& group :
           raw->groups_by_setting[changed->GetName()]) {
        for (const auto& [key, info] : raw->groups[group].listeners) {
          if (info.enabled) to_call.push_back(info.listener);
        }
      }
    }
    for (const auto& listener : to_call) listener(changed);
  });
  setting->registry_ = data;
}

void SettingManager::UnregisterSetting(SettingBase* setting) {
  // The setting's own reference can be the last one, so this copy keeps the data and its mutex
  // alive until the method returns.
  ReferentPtr<Shareable> registry = setting->registry_;
  // Null after an earlier unregistration, which makes the destructor's call a no-op then.
  if (registry == nullptr) return;
  auto* data = static_cast<SettingData*>(registry.Get());
  {
    absl::MutexLock lock(&data->mutex);
    UnregisterLocked(*data, setting);
    setting->UnregisterListener("SettingManager");
  }
  setting->registry_.Reset();
}

SettingBase* SettingManager::GetSettingForTesting(const std::string& name) {
  ReferentPtr<SettingData> data = GetManager()->data_;
  // The lock covers only the lookup; the caller must keep the setting alive while using the
  // pointer.
  absl::MutexLock lock(&data->mutex);
  auto it = data->settings_by_name.find(name);
  return it == data->settings_by_name.end() ? nullptr : it->second;
}

bool SettingManager::SetValueFromStringForTesting(const std::string& name,
                                                  const std::string& text) {
  SettingBase* setting = GetSettingForTesting(name);
  // The mutex is free again here, as it must be: a successful FromString runs the registry's
  // listener, which locks it.
  return setting != nullptr && setting->FromString(text);
}

std::vector<std::string> SettingManager::GetGroupNamesForTesting(
    const std::string& name) {
  ReferentPtr<SettingData> data = GetManager()->data_;
  absl::MutexLock lock(&data->mutex);
  auto it = data->groups_by_setting.find(name);
  return it == data->groups_by_setting.end() ? std::vector<std::string>()
                                             : it->second;
}

std::vector<std::string> SettingManager::GetGroupSettingNamesForTesting(
    const std::string& group) {
  ReferentPtr<SettingData> data = GetManager()->data_;
  absl::MutexLock lock(&data->mutex);
  std::vector<std::string> names;
  auto it = data->groups.find(group);
  if (it == data->groups.end()) return names;
  for (const SettingBase* setting : it->second.settings) {
    names.push_back(setting->GetName());
  }
  return names;
}

std::vector<std::string> SplitString(const std::string& text,
                                     const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(delimiters, start);
    // For "a/", the first pass takes "a" and moves start to 2, the text's size; the second finds
    // no delimiter, so stop equals start and the loop ends without an empty piece.
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) pieces.push_back(text.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace orvo::base
