// ffi_GetCurrentProcessStats: the calling process's CPU load and memory use
// from one WMI query over the formatted process counters.
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "platform/win32/objbase.h"
#include "platform/win32/sysinfoapi.h"
#include "platform/win32/wbemcli.h"
#include "windows/process_ffi.h"

namespace {

// Runs a WMI query for the process counters, gathers the rows into a map keyed by process id and
// hands back the one for the calling process. QueryProcessStats brackets the work with COM's start
// and end, QueryWithCom makes the connection, and ReadRows and ReadRow turn rows into records. The
// chosen record moves into thread-local storage, and the struct returned to the host points into
// it.
struct ProcessRecord {
  uint32_t process_id = 0;
  std::u16string name;
  double cpu_percent = 0;
  double working_set = 0;
  double working_set_private = 0;
};

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Released {
  // Its address is passed to the call that creates the interface; if that call fails, the pointer
  // stays null and the destructor does nothing.
  T* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
};

void PrintFailure(const char* text, HRESULT result) {
  // std::hex stays set on the stream, so std::dec puts it back for later output.
  std::cout << text << std::hex << result << std::dec << "\n";
}

// A property's value (released after reading), or nullopt.
std::optional<VARIANT> Property(IWbemClassObject* row, const WCHAR* name) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(row->Get(name, 0, &value, nullptr, nullptr))) return std::nullopt;
  // VARIANT has no destructor, so a caller that gets a value must pass it to VariantClear once, or
  // a string in it leaks.
  return value;
}

double Decimal(IWbemClassObject* row, const WCHAR* name) {
  std::optional<VARIANT> value = Property(row, name);
  double number = 0;
  // WMI delivers 64-bit integers as strings, so the number is parsed from text: "4096" becomes
  // 4096.0. A missing property or another type gives 0.
  if (value && value->vt == VT_BSTR) {
    std::string text(value->bstrVal, value->bstrVal + SysStringLen(value->bstrVal));
    number = std::strtod(text.c_str(), nullptr);
  }
  if (value) VariantClear(&*value);
  return number;
}

ProcessRecord ReadRow(IWbemClassObject* row, DWORD processors) {
  ProcessRecord record;
  if (std::optional<VARIANT> id = Property(row, u"IDProcess")) {
    // WMI delivers an unsigned 32-bit property as a signed VT_I4; the cast restores the unsigned
    // value.
    if (id->vt == VT_I4) record.process_id = static_cast<uint32_t>(id->lVal);
    VariantClear(&*id);
  }
  record.cpu_percent = Decimal(row, u"PercentProcessorTime");
  // The counter adds up the load over the processors, so 200 on a machine with 8 becomes 25. The
  // test guards against dividing by zero.
  if (processors >= 1) record.cpu_percent /= processors;
  record.working_set_private = Decimal(row, u"WorkingSetPrivate");
  record.working_set = Decimal(row, u"WorkingSet");
  if (std::optional<VARIANT> name = Property(row, u"Name")) {
    if (name->vt == VT_BSTR) {
      // The record takes its own copy, since VariantClear below frees the string.
      record.name.assign(name->bstrVal, SysStringLen(name->bstrVal));
    }
    VariantClear(&*name);
  }
  return record;
}

void ReadRows(IEnumWbemClassObject* rows, std::map<uint32_t, ProcessRecord>& stats) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  while (true) {
    IWbemClassObject* row = nullptr;
    ULONG returned = 0;
    // Waits without limit for one row. The end of the rows comes as a success code with `returned`
    // at 0, so it needs its own test after the one for failure.
    const HRESULT result = rows->Next(WBEM_INFINITE, 1, &row, &returned);
    if (FAILED(result)) {
      PrintFailure("Cannot get next class object. Error code: 0x", result);
      return;
    }
    if (returned == 0) return;
    ProcessRecord record = ReadRow(row, system.dwNumberOfProcessors);
    // std::move is only a cast here, so the key is read before the assignment empties the record.
    stats[record.process_id] = std::move(record);  // a later row replaces
    row->Release();
  }
}

// Steps 3-9 of the query on a thread where COM is initialised.
void QueryWithCom(std::map<uint32_t, ProcessRecord>& stats) {
  const HRESULT security = CoInitializeSecurity(
      nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // COM security is set once per process. RPC_E_TOO_LATE means it is already settled, as on a
  // second call of this export, and the query can go on.
  if (FAILED(security) && security != RPC_E_TOO_LATE) return;
  Released<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator.pointer)))) {
    return;
  }
  Released<IWbemServices> services;
  BSTR namespace_name = SysAllocString(u"ROOT\\CIMV2");
  const HRESULT connected = locator.pointer->ConnectServer(
      namespace_name, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
      &services.pointer);
  // Freed before the result is tested, so both outcomes release it.
  SysFreeString(namespace_name);
  if (FAILED(connected)) return;
  // Lets WMI act under the caller's identity when it serves calls made through this proxy.
  const HRESULT blanket = CoSetProxyBlanket(
      services.pointer, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
      RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(blanket)) {
    PrintFailure("Cannot set proxy blanket. Error code: 0x", blanket);
    return;
  }
  Released<IWbemRefresher> refresher;
  Released<IWbemConfigureRefresher> configure;
  HRESULT created = CoCreateInstance(CLSID_WbemRefresher, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IWbemRefresher,
                                     reinterpret_cast<void**>(&refresher.pointer));
  if (SUCCEEDED(created)) {
    created = refresher.pointer->QueryInterface(
        IID_IWbemConfigureRefresher, reinterpret_cast<void**>(&configure.pointer));
  }
  if (FAILED(created)) {
    PrintFailure("Cannot create refresher. Error code: 0x", created);
    return;
  }
  Released<IEnumWbemClassObject> rows;
  BSTR language = SysAllocString(u"WQL");
  BSTR query = SysAllocString(
      u"SELECT IDProcess, Name, PercentProcessorTime, WorkingSet, WorkingSetPrivate "
      u"FROM Win32_PerfFormattedData_PerfProc_Process");
  // With these flags the call returns before the rows are ready, so an error in the query may show
  // up only when ReadRows asks for the first row.
  services.pointer->ExecQuery(language, query,
                              WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                              nullptr, &rows.pointer);
  SysFreeString(query);
  SysFreeString(language);
  if (rows.pointer == nullptr) return;
  ReadRows(rows.pointer, stats);
}

// Empties `stats` and fills it from the query.
void QueryProcessStats(std::map<uint32_t, ProcessRecord>& stats) {
  stats.clear();
  // A thread already in a single-threaded apartment is refused here, which leaves `stats` empty. A
  // thread already initialised as multithreaded succeeds and still needs the matching
  // CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
  // Its interface pointers are released when it returns, which must happen before COM is shut down
  // on this thread.
  QueryWithCom(stats);
  CoUninitialize();
}

// The calling thread's last result, kept until its next call.
thread_local ProcessRecord current_result;
// Its name points into current_result's string, so the two must live and change together.
thread_local ProcessStats current_stats;

}  // namespace

const ProcessStats* ffi_GetCurrentProcessStats() {
  std::map<uint32_t, ProcessRecord> stats;
  QueryProcessStats(stats);
  auto it = stats.find(GetCurrentProcessId());
  // A failed query ends here too, since it leaves no row for this process.
  if (it == stats.end()) return nullptr;
  // Moved before c_str() is taken: a short string keeps its characters inside the object, so a
  // pointer taken earlier would refer to the map's copy, which dies on return.
  current_result = std::move(it->second);
  current_stats = {current_result.process_id, current_result.name.c_str(),
                   current_result.name.size(), current_result.cpu_percent,
                   current_result.working_set, current_result.working_set_private};
  return &current_stats;
}
