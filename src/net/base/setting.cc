// Settings: listeners, registration for the setting's lifetime, and the
// text forms of bool, double and integer values.
#include "net/base/setting.h"

#include <cstdint>
#include <iomanip>
#include <sstream>

#include "net/base/setting_manager.h"

namespace orvo::base {

// Building a setting enters it in the process-wide registry and destroying it takes it out.
// Registration happens in the base constructor, before value_ exists, so the registry must not
// call the setting's virtual methods at that point. FromString reads into a local first; only a
// good parse changes value_ and then calls the listeners, so a failed one leaves the setting as it
// was.
SettingBase::SettingBase(const std::string& name, const std::string& doc_string)
    : name_(name), doc_string_(doc_string) {
  SettingManager::RegisterSetting(this);
}

SettingBase::~SettingBase() { SettingManager::UnregisterSetting(this); }

void SettingBase::RegisterListener(const std::string& key,
                                   const Listener& listener) {
  ListenerInfo& info = listeners_[key];
  info.listener = listener;
  info.enabled = true;
}

void SettingBase::UnregisterListener(const std::string& key) {
  listeners_.erase(key);
}

void SettingBase::NotifyListeners() {
  for (auto& [key, info] : listeners_) {
    if (info.enabled) info.listener(this);
  }
}

template <typename T>
Setting<T>::Setting(const std::string& name, const T& value,
                    const std::string& doc_string)
    : SettingBase(name, doc_string), value_(value) {
  if constexpr (std::is_same_v<T, bool>) SetTypeDescriptor("bool");
}

template <>
std::string Setting<bool>::ToString() const {
  return value_ ? "true" : "false";
}

template <>
bool Setting<bool>::FromString(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  // Extraction skips leading blanks and stops at the next one, so " false other" gives "false",
  // while empty text leaves the word empty and fails here.
  if (word != "true" && word != "false") return false;
  value_ = word == "true";
  NotifyListeners();
  return true;
}

template <>
std::string Setting<double>::ToString() const {
  std::ostringstream out;
  out << std::setprecision(12) << value_;
  return out.str();
}

template <>
bool Setting<double>::FromString(const std::string& text) {
  std::istringstream in(text);
  double value = 0;
  in >> value;
  if (in.fail() || in.bad()) return false;
  value_ = value;
  NotifyListeners();
  return true;
}

template <>
std::string Setting<int64_t>::ToString() const {
  return std::to_string(value_);
}

template <>
bool Setting<int64_t>::FromString(const std::string& text) {
  std::istringstream in(text);
  int64_t value = 0;
  in >> value;
  if (in.fail() || in.bad()) return false;
  value_ = value;
  NotifyListeners();
  return true;
}

// The constructor template is defined only in this file, so a Setting of another type needs its
// own instantiation here, besides its ToString and FromString specializations.
template class Setting<bool>;
template class Setting<double>;
template class Setting<int64_t>;

}  // namespace orvo::base
