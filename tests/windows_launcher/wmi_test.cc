// The COM and WMI stand-ins directly: process security once, the classes
// and interfaces CoCreateInstance knows, and the counter query's rows and
// failures.
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/objbase.h"
#include "platform/win32/wbemcli.h"

namespace {

// Holds one COM reference and releases it at scope end, which also covers the early returns in
// Connect and Query. A copy would release the same reference twice.
template <typename T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
  // Does not release a pointer already held, so one holder takes one successful call. `none` below
  // is reused because each of its calls is expected to fail.
  void** out() { return reinterpret_cast<void**>(&pointer); }
};

// One result row. An id that is not VT_I4 is stored as -1 and a name that is not a BSTR as
// "<null>", so a wrong type shows up in the comparison.
struct Row {
  LONG id;
  std::u16string name;
};

class WmiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // On success `services` owns the connection, which outlives the locator released on return. On
  // failure the result is that of the first step that failed.
  HRESULT Connect(const char16_t* name, Released<IWbemServices>* services) {
    Released<IWbemLocator> locator;
    HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator, locator.out());
    if (FAILED(result)) return result;
    BSTR text = SysAllocString(name);
    result = locator.pointer->ConnectServer(text, nullptr, nullptr, nullptr, 0, nullptr,
                                            nullptr, &services->pointer);
    SysFreeString(text);
    return result;
  }

  // Connects, runs the query and reads it to the end. Returns the first failure, or else the
  // result of the Next call that gave no row.
  HRESULT Query(const char16_t* query, std::vector<Row>* rows) {
    Released<IWbemServices> services;
    HRESULT result = Connect(u"root\\cimv2", &services);
    if (FAILED(result)) return result;
    Released<IEnumWbemClassObject> enumerator;
    BSTR language = SysAllocString(u"WQL");
    BSTR text = SysAllocString(query);
    result = services.pointer->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY, nullptr,
                                         &enumerator.pointer);
    // Both strings are freed before the result is looked at, so a refused query does not leak
    // them.
    SysFreeString(text);
    SysFreeString(language);
    if (FAILED(result)) return result;
    while (true) {
      IWbemClassObject* row = nullptr;
      ULONG returned = 0;
      result = enumerator.pointer->Next(WBEM_INFINITE, 1, &row, &returned);
      // The row count ends the loop, not the result: the end of the rows is WBEM_S_FALSE, which is
      // a success code.
      if (returned == 0) return result;
      VARIANT id;
      VARIANT name;
      EXPECT_EQ(row->Get(u"IDProcess", 0, &id, nullptr, nullptr), S_OK);
      EXPECT_EQ(row->Get(u"Name", 0, &name, nullptr, nullptr), S_OK);
      // A property outside the select list is not found. The failed call must leave `name` as the
      // call before filled it, since it is read below.
      EXPECT_EQ(row->Get(u"Handles", 0, &name, nullptr, nullptr), WBEM_E_NOT_FOUND);
      rows->push_back({id.vt == VT_I4 ? id.lVal : -1,
                       name.vt == VT_BSTR ? std::u16string(name.bstrVal) : u"<null>"});
      // Frees the string inside the variant, so it has to come after the copy into the row.
      VariantClear(&id);
      VariantClear(&name);
      row->Release();
    }
  }
};

TEST_F(WmiTest, SecurityIsSetOncePerProcess) {
  const HRESULT first = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3,
                                             nullptr, 0, nullptr);
  // The setting belongs to the process, so an earlier call may already have made it. After this
  // call the next one must be too late in either case.
  EXPECT_TRUE(first == S_OK || first == RPC_E_TOO_LATE);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr),
            RPC_E_TOO_LATE);
}

TEST_F(WmiTest, ClassesAndInterfaces) {
  Released<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(CLSID_WbemRefresher, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWbemRefresher, object.out()),
            S_OK);
  Released<IWbemConfigureRefresher> configure;
  EXPECT_EQ(object.pointer->QueryInterface(IID_IWbemConfigureRefresher, configure.out()),
            S_OK);
  Released<IUnknown> none;
  EXPECT_EQ(object.pointer->QueryInterface(IID_IWbemLocator, none.out()), E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWbemRefresher, none.out()),
            E_NOINTERFACE);
  // An interface id in place of the class id, so the class lookup itself fails, before any
  // interface is asked for.
  EXPECT_EQ(CoCreateInstance(IID_IWbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWbemLocator, none.out()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWbemLocator, nullptr),
            E_POINTER);
  // Undoes SetUp's initialization to show that creation then fails. The CoInitializeEx at the end
  // restores the balance for TearDown.
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWbemLocator, none.out()),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

TEST_F(WmiTest, QueryRowsIdleFirstOurProcessAndTotalLast) {
  std::vector<Row> rows;
  // The odd letter case is deliberate input: WQL keywords and property names do not depend on
  // case.
  EXPECT_EQ(Query(u"select idprocess, NAME from "
                  u"Win32_PerfFormattedData_PerfProc_Process",
                  &rows),
            WBEM_S_FALSE);
  // At least the idle row, this process and the total. The first and last rows share id 0, so
  // their names tell them apart.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.front().id, 0);
  EXPECT_EQ(rows.front().name, u"Idle");
  EXPECT_EQ(rows.back().id, 0);
  EXPECT_EQ(rows.back().name, u"_Total");
  bool found = false;
  for (const Row& row : rows) found |= row.id == static_cast<LONG>(::getpid());
  EXPECT_TRUE(found);
}

TEST_F(WmiTest, QueryFailures) {
  Released<IWbemServices> services;
  EXPECT_EQ(Connect(u"ROOT\\DEFAULT", &services), WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(services.pointer, nullptr);
  for (const char16_t* query :
       {u"SELECT Handles FROM Win32_PerfFormattedData_PerfProc_Process",
        u"SELECT Name FROM Win32_Process", u"SELECT Name",
        u"SELECT Name FROM Win32_PerfFormattedData_PerfProc_Process WHERE IDProcess = 1",
        u""}) {
    // The queries are plain ASCII, so narrowing each char16_t to one char keeps the trace
    // readable.
    SCOPED_TRACE(std::string(query, query + std::char_traits<char16_t>::length(query)));
    std::vector<Row> rows;
    EXPECT_EQ(Query(query, &rows), WBEM_E_INVALID_QUERY);
  }
}

}  // namespace
