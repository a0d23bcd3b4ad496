/*
 * Drives the print classes through the WMI interfaces a client would use, then checks the outcome
 * in the spooler store and the registry. The fixture supplies a COM apartment, one driver record
 * and a connection to root\cimv2; helpers wrap the usual sequences of fetching a class, spawning
 * an instance, filling it and putting or executing it. Some creations run in a child process,
 * which reports the creation's status as its exit code. Holds, refusals and scripted return values
 * are state shared beyond a single connection, so the fixture resets them before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeWmi.h"
#include "system/Wbemidl.h"
#include "testsupport/ChildProcess.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

// A BSTR for one call.
struct Text {
  // Meant as a temporary in an argument list: it lives to the end of the full expression, so the
  // BSTR outlasts the call. Copying one would free the same BSTR twice.
  explicit Text(const std::u16string& s) : b(SysAllocString(s.c_str())) {}
  ~Text() { SysFreeString(b); }
  operator BSTR() const { return b; }
  BSTR b;
};

HRESULT Connect(const char16_t* ns, CComPtr<IWbemServices>& services) {
  CComPtr<IWbemLocator> locator;
  HRESULT hr = locator.CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  // The null user, password and authority ask for a connection under the caller's own identity.
  return locator->ConnectServer(Text(ns), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
}

HRESULT PutText(IWbemClassObject* o, const char16_t* name, const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(Utf8ToUtf16(text).c_str());
  const HRESULT hr = o->Put(name, 0, &v, 0);
  // Frees the BSTR whether or not Put succeeded, which is why the result is saved first.
  VariantClear(&v);
  return hr;
}

HRESULT PutInt(IWbemClassObject* o, const char16_t* name, LONG n) {
  VARIANT v;
  VariantInit(&v);
  // A VT_I4 owns no memory, so unlike PutText this needs no VariantClear.
  v.vt = VT_I4;
  v.lVal = n;
  return o->Put(name, 0, &v, 0);
}

// Creates an instance of the class with the properties (a number when the text is all digits) as
// the installers do: PutInstance with a call result, then its status. `put` is PutInstance's result.
HRESULT Create(IWbemServices* services, const char16_t* className,
               const std::vector<std::pair<std::u16string, std::string>>& properties, LONG& status, HRESULT& put) {
  CComPtr<IWbemClassObject> cls, instance;
  HRESULT hr = services->GetObject(Text(className), 0, nullptr, &cls, nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = cls->SpawnInstance(0, &instance))) return hr;
  for (const auto& [name, value] : properties) {
    const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    hr = number ? PutInt(instance, name.c_str(), std::stol(value)) : PutText(instance, name.c_str(), value);
    if (FAILED(hr)) return hr;
  }
  CComPtr<IWbemCallResult> result;
  // Success here means only that the request was accepted; whether the instance was made is told
  // by the call result.
  put = services->PutInstance(instance, WBEM_FLAG_CREATE_ONLY, nullptr, &result);
  if (FAILED(put)) return put;
  // Waits up to a second. On S_OK `status` holds the outcome; on WBEM_S_TIMEDOUT, also a success
  // code, the creation is still open and `status` says nothing about it.
  return result->GetCallStatus(1000, &status);
}

// The "Name" of each object a query gives (or the failure).
std::vector<std::string> Query(IWbemServices* services, const std::u16string& query, HRESULT* failure = nullptr) {
  CComPtr<IEnumWbemClassObject> results;
  const HRESULT hr = services->ExecQuery(Text(u"WQL"), Text(query), WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &results);
  // Written on success as well, so a caller may reuse one variable over several queries.
  if (failure) *failure = hr;
  std::vector<std::string> names;
  if (FAILED(hr)) return names;
  results->Reset();
  for (;;) {
    // Declared inside the loop so that each object is released before the next is fetched into an
    // empty pointer.
    CComPtr<IWbemClassObject> o;
    ULONG n = 0;
    results->Next(WBEM_INFINITE, 1, &o, &n);
    // Tests the count rather than Next's result, so both the end of the results and a failure end
    // the loop.
    if (n == 0) break;
    VARIANT v;
    VariantInit(&v);
    o->Get(u"Name", 0, &v, nullptr, nullptr);
    // An object whose Name is not a text still yields an entry, so it breaks a comparison instead
    // of vanishing from it.
    names.push_back(v.vt == VT_BSTR ? Utf16ToUtf8(v.bstrVal) : "?");
    VariantClear(&v);
  }
  return names;
}

std::string PortValue(const std::u16string& port, const char16_t* value) {
  char16_t buffer[256] = {};
  // Keeps the last of the 256 characters zero, so the text ends even if the stored value lacks a
  // terminator.
  DWORD size = sizeof buffer - 2;
  const std::u16string key =
      u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<none>";
  const LSTATUS e = RegQueryValueExW(k, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(k);
  return e == ERROR_SUCCESS ? Utf16ToUtf8(buffer) : "<none>";
}

// Exit codes of the creating child: the creation's status as the installers meet it.
int ExitCodeOf(HRESULT hr, HRESULT put, LONG status) {
  // Kept apart from the codes for a creation's status: 10 means that a call on the way failed or
  // PutInstance gave something other than S_OK.
  if (FAILED(hr) || put != S_OK) return 10;
  // Must come before the status checks, since a timed-out wait leaves no outcome in `status`.
  // FAILED does not catch it, as WBEM_S_TIMEDOUT is a success code.
  if (hr == WBEM_S_TIMEDOUT) return 2;
  if (status == WBEM_S_NO_ERROR) return 0;
  return status == WBEM_E_ALREADY_EXISTS ? 1 : 3;
}

class WmiPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Clears any hold, refusal or script left from before, so that the connection made below meets
    // no refusal.
    sys::ResetWmiScript();
    spooler::DriverRecord driver;
    // The one driver name the tests use for queues that should succeed; a queue needs a driver the
    // spooler knows.
    driver.name = u"Orvanta";
    ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    ASSERT_EQ(Connect(u"root\\cimv2", cimv2), S_OK);
  }
  void TearDown() override {
    sys::ResetWmiScript();
    // The fixture outlives TearDown, so the connection is released by hand while COM is still
    // initialized.
    cimv2 = nullptr;
    CoUninitialize();
  }
  CComPtr<IWbemServices> cimv2;
};

}  // namespace

// A second process creates through WMI: args are the class, then property/value pairs.
VLQ07_CHILD_ROLE(wmi_create) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 20;
  int code = 0;
  {
    // The inner block ends the life of this pointer before CoUninitialize runs.
    CComPtr<IWbemServices> services;
    if (Connect(u"root\\cimv2", services) != S_OK) return 21;
    std::vector<std::pair<std::u16string, std::string>> properties;
    // args[0] is the class, so the pairs start at 1; the bound drops a last name that has no
    // value.
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) properties.push_back({Utf8ToUtf16(args[i]), args[i + 1]});
    LONG status = -1;
    // Starts as a failure so that a Create that stops before PutInstance cannot be taken for a
    // success; ExitCodeOf then gives 10.
    HRESULT put = E_FAIL;
    const HRESULT hr = Create(services, Utf8ToUtf16(args[0]).c_str(), properties, status, put);
    code = ExitCodeOf(hr, put, status);
  }
  CoUninitialize();
  return code;
}

TEST_F(WmiPrint, ASecondProcessCreatesPortsAndAQueueThatBothQueryFormsFind) {
  const std::vector<std::string> usbPort = {"Win32_TCPIPPrinterPort",
                                            "Name",
                                            "VLQ07 USB Port",
                                            "PortNumber",
                                            "9100",
                                            "HostAddress",
                                            "C1A234",
                                            "Protocol",
                                            "1"};
  // Exit code 0 is WBEM_S_NO_ERROR in the child. The checks after it run in this process, so they
  // also show that the port is visible across processes.
  EXPECT_EQ(testsupport::RunChild("wmi_create", usbPort), 0);
  // The same port again: PutInstance succeeds, its status says the port exists.
  EXPECT_EQ(testsupport::RunChild("wmi_create", usbPort), 1);
  EXPECT_EQ(testsupport::RunChild("wmi_create", {"Win32_TCPIPPrinterPort", "Name", "IP_10.0.0.7", "PortNumber", "9100",
                                                 "HostAddress", "10.0.0.7", "Protocol", "1"}),
            0);
  EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"HostName"), "C1A234");
  EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"IPAddress"), "");
  EXPECT_EQ(PortValue(u"IP_10.0.0.7", u"HostName"), "10.0.0.7");
  EXPECT_EQ(PortValue(u"IP_10.0.0.7", u"IPAddress"), "10.0.0.7");

  // A port name may hold a backslash (a queue name may not): the queue O'B's on the port O'B\x.
  EXPECT_EQ(testsupport::RunChild("wmi_create", {"Win32_TCPIPPrinterPort", "Name", "O'B\\x", "HostAddress", "B1"}), 0);
  // Needs the port made just above, which was given no PortNumber or Protocol and so took the
  // defaults 9100 and 1.
  EXPECT_EQ(testsupport::RunChild(
                "wmi_create", {"Win32_Printer", "DriverName", "Orvanta", "DeviceID", "O'B's", "PortName", "O'B\\x"}),
            0);
  spooler::PrinterRecord queue;
  ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"O'B's", queue), ERROR_SUCCESS);
  EXPECT_EQ(queue.ports, u"O'B\\x");
  EXPECT_EQ(queue.driver, u"Orvanta");

  // The installers' four query forms, the texts escaped as they escape them.
  const struct {
    // Two levels of escaping meet here: the C++ literal O\\'B\\\\x reaches WMI as O\'B\\x, which
    // WQL reads as O'B\x. The Like case also shows that matching ignores letter case, as '%c1a2%'
    // finds the host "C1A234".
    std::u16string query;
    std::vector<std::string> names;
  } cases[] = {
      {u"Select * From Win32_Printer Where DeviceID='O\\'B\\'s'", {"O'B's"}},
      {u"Select * From Win32_Printer Where PortName='O\\'B\\\\x'", {"O'B's"}},
      {u"Select * From Win32_Printer Where PortName='VLQ07 USB Port'", {}},
      {u"Select * From Win32_Printer Where DeviceID='Orvanta'", {}},
      {u"Select * From Win32_TCPIPPrinterPort Where Name='VLQ07 USB Port'", {"VLQ07 USB Port"}},
      {u"Select * From Win32_TCPIPPrinterPort Where Name='VLQ07 USB Port (Copy 1)'", {}},
      {u"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%c1a2%'", {"VLQ07 USB Port"}},
      {u"Select * From Win32_TCPIPPrinterPort", {"IP_10.0.0.7", "O'B\\x", "VLQ07 USB Port"}},
  };
  // Compares the lists in order, so the query without a Where clause also fixes the order of the
  // ports.
  for (const auto& c : cases) EXPECT_EQ(Query(cimv2, c.query), c.names) << Utf16ToUtf8(c.query);
  HRESULT failure = S_OK;
  // A condition beyond the single comparison of the forms above must fail the query as a whole,
  // not match every queue.
  Query(cimv2, u"Select * From Win32_Printer Where DeviceID='x' Or 1=1", &failure);
  EXPECT_EQ(failure, WBEM_E_INVALID_QUERY);
  Query(cimv2, u"Select * From Win32_Nothing", &failure);
  EXPECT_EQ(failure, WBEM_E_INVALID_CLASS);
}

TEST_F(WmiPrint, HeldRefusedAndImpossibleCreations) {
  // Held: the status stays open, in another process too, and nothing is made until the hold ends.
  sys::HoldWmiCreations(true);
  const std::vector<std::string> port = {"Win32_TCPIPPrinterPort", "Name", "Held Port", "HostAddress", "H1"};
  // Exit code 2 is the timed-out wait: the hold set in this process also holds the child's
  // creation.
  EXPECT_EQ(testsupport::RunChild("wmi_create", port), 2);
  LONG status = -1;
  HRESULT put = E_FAIL;
  CComPtr<IWbemClassObject> cls, instance;
  ASSERT_EQ(cimv2->GetObject(Text(u"Win32_TCPIPPrinterPort"), 0, nullptr, &cls, nullptr), S_OK);
  ASSERT_EQ(cls->SpawnInstance(0, &instance), S_OK);
  PutText(instance, u"Name", "Held Port");
  PutText(instance, u"HostAddress", "H1");
  CComPtr<IWbemCallResult> result;
  // PutInstance succeeds even under the hold; only the call result shows that the creation is
  // still open.
  ASSERT_EQ(cimv2->PutInstance(instance, WBEM_FLAG_CREATE_ONLY, nullptr, &result), S_OK);
  EXPECT_EQ(result->GetCallStatus(1000, &status), WBEM_S_TIMEDOUT);
  spooler::PortRecord record;
  EXPECT_EQ(spooler::SpoolerStore::GetPort(u"Held Port", record), ERROR_UNKNOWN_PORT);
  sys::HoldWmiCreations(false);
  // The same call result is asked again after the hold ends, and now the creation completes. A
  // status of WBEM_S_NO_ERROR rather than WBEM_E_ALREADY_EXISTS also shows that the child's held
  // request left no port of this name.
  EXPECT_EQ(result->GetCallStatus(1000, &status), S_OK);
  EXPECT_EQ(status, WBEM_S_NO_ERROR);
  EXPECT_EQ(spooler::SpoolerStore::GetPort(u"Held Port", record), ERROR_SUCCESS);

  // Refused: the scripted status, nothing made.
  sys::RefuseWmiCreations(WBEM_E_ACCESS_DENIED);
  // A refusal does not fail Create: PutInstance and the wait both succeed, and the error arrives
  // in `status`.
  EXPECT_EQ(Create(cimv2, u"Win32_TCPIPPrinterPort", {{u"Name", "Refused"}, {u"HostAddress", "R1"}}, status, put),
            S_OK);
  EXPECT_EQ(status, WBEM_E_ACCESS_DENIED);
  EXPECT_EQ(spooler::SpoolerStore::GetPort(u"Refused", record), ERROR_UNKNOWN_PORT);
  // Ends the refusal, so the statuses below come from the classes and the spooler rather than from
  // the script.
  sys::RefuseWmiCreations(0);

  // Queues naming what does not exist, and instances without their names: the status says why.
  const struct {
    // Each case has one fault. "Held Port" exists by now, so in the second case only the driver is
    // unknown, and the third lacks both DeviceID and Name.
    std::vector<std::pair<std::u16string, std::string>> properties;
    LONG status;
  } queues[] = {
      {{{u"DriverName", "Orvanta"}, {u"DeviceID", "Q1"}, {u"PortName", "No Such Port"}},
       HRESULT_FROM_WIN32(ERROR_UNKNOWN_PORT)},
      {{{u"DriverName", "No Driver"}, {u"DeviceID", "Q1"}, {u"PortName", "Held Port"}},
       HRESULT_FROM_WIN32(ERROR_UNKNOWN_PRINTER_DRIVER)},
      {{{u"DriverName", "Orvanta"}, {u"PortName", "Held Port"}}, WBEM_E_INVALID_PARAMETER},
  };
  for (const auto& q : queues) {
    ASSERT_EQ(Create(cimv2, u"Win32_Printer", q.properties, status, put), S_OK);
    EXPECT_EQ(status, q.status);
  }
  spooler::PrinterRecord printer;
  // Two of the cases asked for Q1; neither failed attempt may leave a queue behind.
  EXPECT_NE(spooler::SpoolerStore::GetPrinter(u"Q1", printer), ERROR_SUCCESS);
  EXPECT_EQ(Create(cimv2, u"Win32_TCPIPPrinterPort", {{u"Name", "No Host"}}, status, put), S_OK);
  EXPECT_EQ(status, WBEM_E_INVALID_PARAMETER);
  // Other creation flags are not served; a class without creations refuses.
  EXPECT_EQ(cimv2->PutInstance(instance, WBEM_FLAG_CREATE_OR_UPDATE, nullptr, nullptr), WBEM_E_NOT_SUPPORTED);
  CComPtr<IWbemClassObject> driverClass, driver;
  ASSERT_EQ(cimv2->GetObject(Text(u"Win32_PrinterDriver"), 0, nullptr, &driverClass, nullptr), S_OK);
  ASSERT_EQ(driverClass->SpawnInstance(0, &driver), S_OK);
  // Win32_PrinterDriver is registered without a creation function, so PutInstance itself fails,
  // with no call result needed to learn it.
  EXPECT_EQ(cimv2->PutInstance(driver, WBEM_FLAG_CREATE_ONLY, nullptr, nullptr), WBEM_E_INVALID_OPERATION);
}

namespace {

// Runs Win32_PrinterDriver.AddPrinterDriver as the installers do; the output's "ReturnValue".
HRESULT AddPrinterDriver(IWbemServices* services, const std::string& name, const std::string& inf, VARIANT& value) {
  VariantInit(&value);
  // Two kinds of object are spawned: `in` holds the method's parameters, and `driver` is an
  // instance that travels inside it as DriverInfo.
  CComPtr<IWbemClassObject> cls, signature, in, driverClass, driver, out;
  HRESULT hr = services->GetObject(Text(u"Win32_PrinterDriver"), 0, nullptr, &cls, nullptr);
  if (FAILED(hr)) return hr;
  // This is where a removed method shows up, before ExecMethod is reached.
  if (FAILED(hr = cls->GetMethod(u"AddPrinterDriver", 0, &signature, nullptr))) return hr;
  signature->SpawnInstance(0, &in);
  services->GetObject(Text(u"Win32_PrinterDriver"), 0, nullptr, &driverClass, nullptr);
  driverClass->SpawnInstance(0, &driver);
  PutText(driver, u"Name", name);
  PutText(driver, u"InfName", inf);
  VARIANT embedded;
  VariantInit(&embedded);
  embedded.vt = VT_UNKNOWN;
  // Lends the pointer without adding a reference. VariantClear must not be called on `embedded`,
  // as it would release a reference that the CComPtr still owns.
  embedded.punkVal = driver;
  if (FAILED(hr = in->Put(u"DriverInfo", 0, &embedded, 0))) return hr;
  hr = services->ExecMethod(Text(u"Win32_PrinterDriver"), Text(u"AddPrinterDriver"), 0, nullptr, in, &out, nullptr);
  if (FAILED(hr)) return hr;
  // The caller owns `value` and must clear it before the next call, because VariantInit at the top
  // overwrites it without freeing a BSTR.
  return out->Get(u"ReturnValue", 0, &value, nullptr, nullptr);
}

HRESULT SetStringValue(IWbemServices* services, const std::u16string& subKey, const std::string& value,
                       VARIANT& returnValue) {
  VariantInit(&returnValue);
  CComPtr<IWbemClassObject> cls, signature, in, out;
  HRESULT hr = services->GetObject(Text(u"StdRegProv"), 0, nullptr, &cls, nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = cls->GetMethod(u"SetStringValue", 0, &signature, nullptr))) return hr;
  signature->SpawnInstance(0, &in);
  // The key goes in as a signed 32-bit number; the cast keeps the bits, so 0x80000002 is put as
  // -2147483646.
  PutInt(in, u"hDefKey", static_cast<LONG>(0x80000002u));
  PutText(in, u"sSubKeyName", Utf16ToUtf8(subKey));
  PutText(in, u"sValueName", "PrinterInstanceName");
  PutText(in, u"sValue", value);
  hr = services->ExecMethod(Text(u"StdRegProv"), Text(u"SetStringValue"), 0, nullptr, in, &out, nullptr);
  if (FAILED(hr)) return hr;
  // The HRESULT tells whether the call ran; the registry error, if there is one, is in
  // ReturnValue.
  return out->Get(u"ReturnValue", 0, &returnValue, nullptr, nullptr);
}

}  // namespace

TEST_F(WmiPrint, MethodsTheirReturnValuesAndTheScriptedOnes) {
  VARIANT value;
  // A real install from a package that is not there: the Win32 error.
  ASSERT_EQ(AddPrinterDriver(cimv2, "Orvanta", "C:\\nowhere\\vlq07drv.inf", value), S_OK);
  // The method's unsigned 32-bit result arrives as VT_I4, the way WMI hands out a uint32 property.
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, static_cast<LONG>(ERROR_FILE_NOT_FOUND));

  // Covers results of other types than the usual VT_I4, including a null and a text, so that a
  // client's handling of each can be tried.
  const struct {
    VARTYPE type;
    std::string text;
  } scripted[] = {{VT_BOOL, "false"}, {VT_BSTR, "0"}, {VT_NULL, ""}, {VT_UI4, "5"}, {VT_I4, "0"}};
  for (const auto& s : scripted) {
    sys::ScriptWmiReturnValue("Win32_PrinterDriver.AddPrinterDriver", s.type, s.text);
    // The package is still missing, so a real install would give ERROR_FILE_NOT_FOUND as VT_I4; a
    // "false" or a text can only come from the script.
    ASSERT_EQ(AddPrinterDriver(cimv2, "Orvanta", "C:\\nowhere\\vlq07drv.inf", value), S_OK);
    EXPECT_EQ(value.vt, s.type);
    if (s.type == VT_BOOL) EXPECT_EQ(value.boolVal, VARIANT_FALSE);
    if (s.type == VT_BSTR) EXPECT_EQ(Utf16ToUtf8(value.bstrVal), "0");
    if (s.type == VT_UI4) EXPECT_EQ(value.ulVal, 5u);
    // Frees the text of the VT_BSTR case before the next pass initializes `value` again.
    VariantClear(&value);
  }

  sys::RemoveWmiMethod("Win32_PrinterDriver.AddPrinterDriver");
  // The error differs with the step that meets the missing method: the helper stops at GetMethod
  // with WBEM_E_NOT_FOUND, while the direct ExecMethod below gives WBEM_E_INVALID_METHOD.
  EXPECT_EQ(AddPrinterDriver(cimv2, "Orvanta", "C:\\x.inf", value), WBEM_E_NOT_FOUND);
  EXPECT_EQ(
      cimv2->ExecMethod(Text(u"Win32_PrinterDriver"), Text(u"AddPrinterDriver"), 0, nullptr, nullptr, nullptr, nullptr),
      WBEM_E_INVALID_METHOD);

  // The registry provider: a value into an existing key (the trailing "\" as the installers give
  // it); a key that is not there gives 2 and makes none.
  CComPtr<IWbemServices> rootDefault;
  ASSERT_EQ(Connect(u"root\\default", rootDefault), S_OK);
  HKEY key = nullptr;
  const std::u16string portKey =
      u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\P1";
  // Makes only the registry key, not a port in the spooler, since the registry provider needs
  // nothing more.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, portKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(SetStringValue(rootDefault, portKey + u"\\", "C1A234", value), S_OK);
  EXPECT_EQ(value.lVal, 0);
  EXPECT_EQ(PortValue(u"P1", u"PrinterInstanceName"), "C1A234");
  // The added "x" names the sibling key P1x, which nobody created. The method still runs, so the
  // call is S_OK and the error is in the return value.
  ASSERT_EQ(SetStringValue(rootDefault, portKey + u"x\\", "C1A234", value), S_OK);
  EXPECT_EQ(value.lVal, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(PortValue(u"P1x", u"PrinterInstanceName"), "<none>");
  sys::ScriptWmiReturnValue("StdRegProv.SetStringValue", VT_I4, "5");
  // The key exists and the same write would otherwise give 0, so the 5 shows that the script
  // decides the result.
  ASSERT_EQ(SetStringValue(rootDefault, portKey, "C2", value), S_OK);
  EXPECT_EQ(value.lVal, 5);
}

TEST_F(WmiPrint, NamespacesConnectionsAndContexts) {
  CComPtr<IWbemServices> services;
  EXPECT_EQ(Connect(u"root\\nowhere", services), WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(Connect(u"\\\\.\\root\\default", services), S_OK);
  // Drops the connection that succeeded, so the pointer is empty for the attempts that follow.
  services = nullptr;
  sys::RefuseWmiConnection("root\\default");
  EXPECT_EQ(Connect(u"root\\default", services), WBEM_E_ACCESS_DENIED);
  sys::RefuseWmiConnection("root\\cimv2");
  // Refusals apply to new connections by namespace; the fixture's own connection was made before
  // this one.
  EXPECT_EQ(Connect(u"root\\cimv2", services), WBEM_E_ACCESS_DENIED);
  sys::ResetWmiScript();
  // Works again after the reset, and the capitals show that letter case in a namespace does not
  // matter.
  EXPECT_EQ(Connect(u"ROOT\\CIMV2", services), S_OK);
  // root\default has the registry provider only; root\cimv2 not it.
  CComPtr<IWbemClassObject> object;
  // `services` is now the root\cimv2 connection, where the registry provider's class must not be
  // found.
  EXPECT_EQ(services->GetObject(Text(u"StdRegProv"), 0, nullptr, &object, nullptr), WBEM_E_NOT_FOUND);

  CComPtr<IWbemContext> context;
  EXPECT_EQ(context.CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER), S_OK);
}
