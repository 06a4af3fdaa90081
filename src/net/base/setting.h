// Named run-time settings: SettingBase (name, documentation, listeners) and
// Setting<bool> / Setting<double> / Setting<int64_t>, each registered with
// the process-wide SettingManager for as long as it exists.
#ifndef KEST_NET_BASE_SETTING_H_
#define KEST_NET_BASE_SETTING_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "net/base/shareable.h"

namespace orvo::base {

class SettingBase {
 public:
  using Listener = std::function<void(SettingBase* setting)>;

  SettingBase(const SettingBase&) = delete;
  SettingBase& operator=(const SettingBase&) = delete;

  virtual std::string ToString() const = 0;
  // Sets the value from text; true (and listeners told) on success.
  virtual bool FromString(const std::string& text) = 0;
  // Unregisters the setting.
  virtual ~SettingBase();

  const std::string& GetName() const { return name_; }
  const std::string& GetDocString() const { return doc_string_; }
  // "bool" for boolean settings, empty otherwise.
  const std::string& GetTypeDescriptor() const { return type_descriptor_; }

  // Adds the listener under `key`, or replaces the callback of that key;
  // the listener is enabled.
  void RegisterListener(const std::string& key, const Listener& listener);
  void UnregisterListener(const std::string& key);
  // Calls every enabled listener, in key order. Not thread-safe: listeners
  // are registered by the registry under its mutex and called on the thread
  // that changed the value.
  void NotifyListeners();

 protected:
  // Registers the setting with the process-wide SettingManager.
  SettingBase(const std::string& name, const std::string& doc_string);
  void SetTypeDescriptor(const std::string& type) { type_descriptor_ = type; }

 private:
  friend class SettingManager;
  struct ListenerInfo {
    Listener listener;
    bool enabled = true;
  };

  const std::string name_;
  const std::string doc_string_;
  std::string type_descriptor_;
  std::map<std::string, ListenerInfo> listeners_;
  // Keeps the registry's data alive while this setting lives.
  ReferentPtr<Shareable> registry_;
};

// A setting holding a T (bool, double or int64_t). The value is read without
// a lock.
template <typename T>
class Setting : public SettingBase {
 public:
  Setting(const std::string& name, const T& value,
          const std::string& doc_string);

  const T& GetValue() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT: reads like a T.

  // bool: "true" or "false"; double: up to 12 significant digits (%.12g);
  // int64_t: decimal.
  std::string ToString() const override;
  // bool: the first word must be exactly "true" or "false"; double and
  // int64_t: one number read from the start (trailing text ignored; an
  // integer out of range fails).
  bool FromString(const std::string& text) override;

 private:
  T value_;
};

template <>
std::string Setting<bool>::ToString() const;
template <>
bool Setting<bool>::FromString(const std::string& text);
template <>
std::string Setting<double>::ToString() const;
template <>
bool Setting<double>::FromString(const std::string& text);
template <>
std::string Setting<int64_t>::ToString() const;
template <>
bool Setting<int64_t>::FromString(const std::string& text);

extern template class Setting<bool>;
extern template class Setting<double>;
extern template class Setting<int64_t>;

}  // namespace orvo::base

#endif  // KEST_NET_BASE_SETTING_H_
