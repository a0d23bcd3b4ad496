// The WMI connection and the creations of ports, queues and drivers, over the machine's WMI.
#include "WmiOperations.h"

#include <gtest/gtest.h>

#include <string>

#include "WmiSession_testhelper.h"
#include "system/Sessions.h"
#include "trace/TraceCapture.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace {

std::u16string PortValue(const std::u16string& port, const char16_t* name, DWORD* number = nullptr) {
  const std::u16string path =
      u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  BYTE data[512] = {};
  // Two bytes less than the zeroed buffer, so that a text stored without its terminator still ends
  // in a null character.
  DWORD size = sizeof data - 2, type = 0;
  std::u16string text = u"<none>";
  if (RegQueryValueExW(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS) {
    if (type == REG_DWORD && number) *number = *reinterpret_cast<DWORD*>(data);
    text = type == REG_SZ ? std::u16string(reinterpret_cast<const char16_t*>(data)) : u"<number>";
  }
  RegCloseKey(key);
  return text;
}

class WmiOperations : public WmiSessionTest {};

// Runs the port creation through success, a duplicate, a creation that is still running, a refusal
// and a null services pointer. All but the last give S_OK, so the trace and the registry have to
// tell them apart.
TEST_F(WmiOperations, PortsMadeAgainAndHeld) {
  trace::TraceCapture capture;
  ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port", u"C1A234"), S_OK);
  DWORD portNumber = 0;
  EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"HostName"), u"C1A234");
  // The returned text is just a marker for a number; the value itself comes back through the
  // pointer.
  PortValue(u"VLQ07 USB Port", u"PortNumber", &portNumber);
  EXPECT_EQ(portNumber, 9100u);

  // The same port again: WMI refuses it, the operation does not.
  capture.Clear();
  EXPECT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port", u"C1A999"), S_OK);
  // 0x80041019 is WBEM_E_ALREADY_EXISTS, the answer to WBEM_FLAG_CREATE_ONLY for a name that is
  // taken. The host name checked next is still the first one.
  EXPECT_TRUE(capture.Contains("status 0x80041019")) << "WMI's status is traced";
  EXPECT_EQ(PortValue(u"VLQ07 USB Port", u"HostName"), u"C1A234");

  // A creation still running when its status is read.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  sys::HoldWmiCreations(true);
  capture.Clear();
  const ULONGLONG before = GetTickCount64();
  EXPECT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port (Copy 1)", u"C1A235"), S_OK);
  // WBEM_S_TIMEDOUT: the 1000 ms passed before the creation finished.
  EXPECT_TRUE(capture.Contains("GetCallStatus 0x00040004"));
  EXPECT_GE(GetTickCount64() - before, 1000u) << "the status is waited for a second";
  // Lifted before the next case, which is about a refused creation and not a pending one.
  sys::HoldWmiCreations(false);

  sys::RefuseWmiCreations(WBEM_E_ACCESS_DENIED);
  EXPECT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port (Copy 2)", u"C1A236"), S_OK) << "a refusal too";
  EXPECT_EQ(PortValue(u"VLQ07 USB Port (Copy 2)", u"HostName"), u"<no key>");
  EXPECT_EQ(CreateTcpIpPrinterPort(nullptr, u"P", u"H"), E_POINTER);
}

TEST_F(WmiOperations, AQueueMadeThroughWmiOpens) {
  ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port", u"C1A234"), S_OK);
  EXPECT_EQ(CreateWmiPrinter(cimv2, u"Orvanta", u"Orvanta (Copy 1)", u"VLQ07 USB Port"), S_OK);
  // The queue is opened and read back from the store, because the S_OK above would also come from
  // a refused creation.
  EXPECT_TRUE(QueueOpens(u"Orvanta (Copy 1)"));
  spooler::PrinterRecord queue;
  ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Orvanta (Copy 1)", queue), ERROR_SUCCESS);
  EXPECT_EQ(queue.ports, u"VLQ07 USB Port");
  EXPECT_EQ(queue.driver, u"Orvanta");
  // A driver the spooler does not have: WMI refuses, the operation reports success; no queue.
  EXPECT_EQ(CreateWmiPrinter(cimv2, u"No Driver", u"Q2", u"VLQ07 USB Port"), S_OK);
  EXPECT_FALSE(QueueOpens(u"Q2"));
}

TEST_F(WmiOperations, DriverInstallsByTheirReturnValue) {
  // Installs the medium's driver for real.
  const std::u16string inf = win32::Utf8ToUtf16(std::string(VLQ07_MEDIUM_DIR) + "/network/vlq07drv.inf");
  // SetUp has already added this driver. It is deleted first, so that the one found afterwards can
  // only come from the INF.
  ASSERT_EQ(spooler::SpoolerStore::DeleteDriver(u"Orvanta", u"Windows x64"), ERROR_SUCCESS);
  EXPECT_TRUE(AddPrinterDriverByWmi(cimv2, u"Orvanta", inf));
  spooler::DriverRecord driver;
  ASSERT_EQ(spooler::SpoolerStore::GetDriver(u"Orvanta", u"Windows x64", driver), ERROR_SUCCESS);
  EXPECT_EQ(JournalLinesStarting("wmi Win32_PrinterDriver.AddPrinterDriver Orvanta ").size(), 1u);
  // The class and the method are there, so this false comes from a nonzero ReturnValue.
  EXPECT_FALSE(AddPrinterDriverByWmi(cimv2, u"No Such Model", inf)) << "the method's own ReturnValue";

  struct Case {
    VARTYPE type;
    const char* value;
    bool success;
  };
  // Zero in each of the three accepted types succeeds and nonzero fails. VT_BSTR "0" fails as
  // well, since its type is not accepted, and so does VT_NULL.
  const Case cases[] = {
      {VT_I4, "0", true},    {VT_UI4, "0", true},      {VT_BOOL, "false", true}, {VT_I4, "5", false},
      {VT_UI4, "87", false}, {VT_BOOL, "true", false}, {VT_BSTR, "0", false},    {VT_NULL, "", false},
  };
  for (const Case& c : cases) {
    sys::ScriptWmiReturnValue("Win32_PrinterDriver.AddPrinterDriver", c.type, c.value);
    EXPECT_EQ(AddPrinterDriverByWmi(cimv2, u"Orvanta", inf), c.success) << c.type << " " << c.value;
  }
  // Drops the scripted value, so that the next false is due to the missing method.
  sys::ResetWmiScript();
  sys::RemoveWmiMethod("Win32_PrinterDriver.AddPrinterDriver");
  EXPECT_FALSE(AddPrinterDriverByWmi(cimv2, u"Orvanta", inf)) << "a missing method";
  // Here the very first step fails, fetching the class.
  EXPECT_FALSE(AddPrinterDriverByWmi(rootDefault, u"Orvanta", inf)) << "a namespace without the class";
}

TEST_F(WmiOperations, ASecondLocatorAndTheTokensPrivileges) {
  trace::TraceCapture capture;
  CComPtr<IWbemLocator> second;
  // SetUp has already created a locator in this process, so its COM security is set by now.
  EXPECT_EQ(CreateWmiLocator(&second), S_OK) << "CoInitializeSecurity's RPC_E_TOO_LATE goes on";
  ASSERT_TRUE(second);
  CComPtr<IWbemServices> services;
  EXPECT_EQ(ConnectWmiNamespace(u"root\\cimv2", second, &services), S_OK);
  sys::RefuseWmiConnection("root\\default");
  CComPtr<IWbemServices> refused;
  EXPECT_EQ(ConnectWmiNamespace(u"root\\default", second, &refused), WBEM_E_ACCESS_DENIED);
  // The pointer is still null after the refusal, so there is nothing to release.
  EXPECT_FALSE(refused);

  // Neither privilege starts enabled: being enabled by default is a separate flag from being
  // enabled now.
  sys::SetProcessPrivileges({{u"SeLoadDriverPrivilege", 0}, {u"SeDebugPrivilege", SE_PRIVILEGE_ENABLED_BY_DEFAULT}});
  EXPECT_EQ(EnableAllTokenPrivileges(), 0u);
  for (const sys::Privilege& p : sys::ProcessPrivileges())
    EXPECT_TRUE(p.attributes & SE_PRIVILEGE_ENABLED) << win32::Utf16ToUtf8(p.name);
  EXPECT_TRUE(capture.Contains("SeLoadDriverPrivilege"));
}

TEST_F(WmiOperations, PropertiesOfObjects) {
  // The text is allocated before the null object is noticed; PutVariant frees it on that path.
  EXPECT_EQ(PutWmiStringProperty(u"Name", u"x", nullptr), E_POINTER);
  EXPECT_EQ(PutWmiIntProperty(u"PortNumber", 1, nullptr), E_POINTER);
}

}  // namespace
