// The WMI objects behind the process-counter query: locator, services,
// enumerator, rows and the refresher, reference-counted COM objects.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "platform/win32/com_object.h"
#include "platform/win32/process_counters.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/wbemcli.h"
#include "platform/win32/wmi_objects.h"

namespace kest::win32 {
namespace {

// Answers one form of WQL query over process counters through a chain of COM objects. A client
// connects a locator to ROOT\CIMV2 for a services object and runs the query there, which parses
// the text, samples the counters once and hands both results to an enumerator. The enumerator
// makes a row for each sampled process as it is fetched, and the row converts a counter to a
// VARIANT when asked. Enumerator and rows hold copies, so a row stays valid after its enumerator
// is gone. The refresher is separate from this path.
constexpr const char* kProcessClass = "WIN32_PERFFORMATTEDDATA_PERFPROC_PROCESS";
constexpr const char* kProperties[] = {"IDProcess", "Name", "PercentProcessorTime",
                                       "WorkingSet", "WorkingSetPrivate"};

// Null gives nullopt, so callers can tell a missing argument from an empty string.
std::optional<std::string> Narrow(const WCHAR* text) {
  if (text == nullptr) return std::nullopt;
  return WideToUtf8(text);
}

// Whoever receives the VARIANT owns its string and frees it with VariantClear. Text that does not
// convert becomes an empty string, so the type is VT_BSTR either way.
VARIANT Text(const std::string& utf8) {
  VARIANT value;
  VariantInit(&value);
  std::optional<std::u16string> wide = Utf8ToWide(utf8);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(wide ? wide->c_str() : u"");
  return value;
}

class Row final : public ComObject<IWbemClassObject> {
 public:
  Row(ProcessCounters counters, std::vector<std::string> selected)
      : counters_(std::move(counters)), selected_(std::move(selected)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {});
  }

  // The name matches in any case. An unknown name is WBEM_E_NOT_FOUND, while a known one that the
  // query did not select succeeds with VT_NULL. The old contents of `value` are overwritten
  // without being released, so a caller reusing a VARIANT must clear it first.
  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    std::optional<std::string> property = Narrow(name);
    if (!property || value == nullptr) return WBEM_E_INVALID_PARAMETER;
    auto known = std::find_if(std::begin(kProperties), std::end(kProperties),
                              [&](const char* p) { return absl::EqualsIgnoreCase(p, *property); });
    if (known == std::end(kProperties)) return WBEM_E_NOT_FOUND;
    if (type != nullptr) *type = 0;
    if (flavor != nullptr) *flavor = 0;
    VariantInit(value);
    // An exact comparison is enough here: ParseQuery stores the spelling of kProperties, not the
    // one used in the query.
    if (std::find(selected_.begin(), selected_.end(), *known) == selected_.end()) {
      value->vt = VT_NULL;
      return S_OK;
    }
    // As a std::string the name is compared by characters; == on the bare pointer would compare
    // addresses. The last branch takes whatever is left, so a property added to kProperties needs
    // a branch of its own.
    const std::string which = *known;
    if (which == "IDProcess") {
      value->vt = VT_I4;
      value->lVal = static_cast<LONG>(counters_.id);
    } else if (which == "Name") {
      *value = Text(counters_.name);
    } else if (which == "PercentProcessorTime") {
      *value = Text(std::to_string(counters_.percent_processor_time));
    } else if (which == "WorkingSet") {
      *value = Text(std::to_string(counters_.working_set));
    } else {
      *value = Text(std::to_string(counters_.working_set_private));
    }
    return S_OK;
  }

 private:
  void* First(REFIID) override { return static_cast<IWbemClassObject*>(this); }
  const ProcessCounters counters_;
  const std::vector<std::string> selected_;
};

class RowEnumerator final : public ComObject<IEnumWbemClassObject> {
 public:
  RowEnumerator(std::vector<ProcessCounters> rows, std::vector<std::string> selected)
      : rows_(std::move(rows)), selected_(std::move(selected)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {});
  }

  // The timeout is ignored because the rows are already in memory. With 5 rows and a `count` of 3,
  // the first call returns 3 and S_OK, the second 2 and WBEM_S_FALSE.
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (objects == nullptr || returned == nullptr) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next_ < rows_.size()) {
      objects[(*returned)++] = new Row(rows_[next_++], selected_);
    }
    return *returned == count ? S_OK : WBEM_S_FALSE;
  }

 private:
  void* First(REFIID) override { return static_cast<IEnumWbemClassObject*>(this); }
  const std::vector<ProcessCounters> rows_;
  const std::vector<std::string> selected_;
  size_t next_ = 0;
};

// The selected properties of "SELECT a, b FROM <class>" (or all for "*"),
// or nullopt for any other query.
std::optional<std::vector<std::string>> ParseQuery(const std::string& query) {
  std::vector<std::string> words =
      absl::StrSplit(query, absl::ByAnyChar(" \t\r\n"), absl::SkipEmpty());
  auto from = std::find_if(words.begin(), words.end(),
                           [](const std::string& w) { return absl::EqualsIgnoreCase(w, "FROM"); });
  // Exactly one word may follow FROM, so a WHERE clause is refused. The shortest query has 4 words
  // with FROM at index 2, and 2 + 2 reaches the end. The class name is upper-cased to match the
  // spelling of kProcessClass.
  if (words.size() < 4 || !absl::EqualsIgnoreCase(words[0], "SELECT") ||
      from == words.end() || from + 2 != words.end() ||
      absl::AsciiStrToUpper(*(from + 1)) != kProcessClass) {
    return std::nullopt;
  }
  // Joining the words without spaces turns both "Name, IDProcess" and "Name , IDProcess" into
  // "Name,IDProcess" before the split.
  std::string list;
  for (auto it = words.begin() + 1; it != from; ++it) list += *it;
  std::vector<std::string> selected;
  for (absl::string_view name : absl::StrSplit(list, ',')) {
    // A star replaces the names gathered so far and later names are appended; duplicates are
    // harmless because rows only search the list.
    if (name == "*") {
      selected.assign(std::begin(kProperties), std::end(kProperties));
      continue;
    }
    // An empty piece, as after a trailing comma, matches nothing and rejects the whole query.
    auto known = std::find_if(std::begin(kProperties), std::end(kProperties),
                              [&](const char* p) { return absl::EqualsIgnoreCase(p, name); });
    if (known == std::end(kProperties)) return std::nullopt;
    selected.push_back(*known);
  }
  return selected;
}

class Services final : public ComObject<IWbemServices> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {});
  }

  HRESULT ExecQuery(BSTR language, BSTR query, LONG, IWbemContext*,
                    IEnumWbemClassObject** enumerator) override {
    if (enumerator == nullptr) return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    // The language is judged before the query text, and no counters are sampled until both have
    // passed. A null language counts as a wrong one, a null query as a malformed one.
    std::optional<std::string> lang = Narrow(language);
    if (!lang || !absl::EqualsIgnoreCase(*lang, "WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    std::optional<std::string> text = Narrow(query);
    std::optional<std::vector<std::string>> selected =
        text ? ParseQuery(*text) : std::nullopt;
    if (!selected) return WBEM_E_INVALID_QUERY;
    *enumerator = new RowEnumerator(SampleProcessCounters(), std::move(*selected));
    return S_OK;
  }

 private:
  void* First(REFIID) override { return static_cast<IWbemServices*>(this); }
};

class Locator final : public ComObject<IWbemLocator> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {IID_IWbemLocator});
  }

  HRESULT ConnectServer(BSTR network_resource, BSTR, BSTR, BSTR, LONG, BSTR,
                        IWbemContext*, IWbemServices** services) override {
    if (services == nullptr) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    std::optional<std::string> name = Narrow(network_resource);
    if (!name) return WBEM_E_INVALID_PARAMETER;
    // The whole string is compared, so a namespace with a machine prefix is refused too.
    if (!absl::EqualsIgnoreCase(*name, "ROOT\\CIMV2")) return WBEM_E_INVALID_NAMESPACE;
    *services = new Services();
    return S_OK;
  }

 private:
  void* First(REFIID) override { return static_cast<IWbemLocator*>(this); }
};

class Refresher final : public ComObject<IWbemRefresher, IWbemConfigureRefresher> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, {IID_IWbemRefresher, IID_IWbemConfigureRefresher});
  }

 private:
  // The two interfaces are separate bases at different addresses, so the cast must happen before
  // the type is lost in void*. Any other id gets the IWbemRefresher base, which keeps one stable
  // IUnknown address.
  void* First(REFIID iid) override {
    if (iid == IID_IWbemConfigureRefresher) return static_cast<IWbemConfigureRefresher*>(this);
    return static_cast<IWbemRefresher*>(this);
  }
};

}  // namespace

IUnknown* NewWbemLocator() { return new Locator(); }
// Refresher reaches IUnknown through both bases, so the cast picks one; it is the same base that
// First falls back to.
IUnknown* NewWbemRefresher() { return static_cast<IWbemRefresher*>(new Refresher()); }

}  // namespace kest::win32
