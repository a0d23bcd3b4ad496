// The package's values under a Standard TCP/IP port's key: written through WMI's registry
// provider, read back to recognise an installed printer.
#include "TcpIpPortValues.h"

#include <gtest/gtest.h>

#include <string>

#include "WmiSession_testhelper.h"
#include "com/ComObject.h"
#include "spooler/PortMonitors.h"
#include "trace/TraceCapture.h"
#include "win32/WideText.h"

namespace {

// Reads a value without the code under test. The two placeholders keep a missing key apart from a
// missing value, and both apart from an empty text.
std::u16string PortText(const std::u16string& port, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kTcpIpPortsKey + port).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return u"<no key>";
  WCHAR buffer[300] = {};
  // Two bytes are held back, so the last character of the zeroed buffer stays zero and the text is
  // terminated even if the stored value is not.
  DWORD size = sizeof buffer - 2;
  const LSTATUS e = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? std::u16string(buffer) : u"<none>";
}

// Services that pass every call on to the real ones, except that the n-th method call fails.
class FailingNthMethod final : public com::ComObject<IWbemServices> {
 public:
  FailingNthMethod(IWbemServices* inner, int failing) : inner_(inner), failing_(failing) {}
  STDMETHODIMP GetObject(const BSTR path, LONG flags, IWbemContext* ctx, IWbemClassObject** object,
                         IWbemCallResult** call) override {
    return inner_->GetObject(path, flags, ctx, object, call);
  }
  STDMETHODIMP PutInstance(IWbemClassObject* instance, LONG flags, IWbemContext* ctx, IWbemCallResult** call) override {
    return inner_->PutInstance(instance, flags, ctx, call);
  }
  STDMETHODIMP ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                         IEnumWbemClassObject** results) override {
    return inner_->ExecQuery(language, query, flags, ctx, results);
  }
  STDMETHODIMP ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx, IWbemClassObject* in,
                          IWbemClassObject** out, IWbemCallResult** call) override {
    // The count starts at 1 and only the call equal to failing_ is refused, without reaching the
    // real services. With failing_ at 2, a third call would go through again, so a missing third
    // value shows that the caller stopped.
    if (++calls_ == failing_) return WBEM_E_FAILED;
    return inner_->ExecMethod(path, method, flags, ctx, in, out, call);
  }
  STDMETHODIMP ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  STDMETHODIMP CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }

 private:
  CComPtr<IWbemServices> inner_;
  int failing_;
  int calls_ = 0;
};

// Each test starts with the port "VLQ07 USB Port" already made, so its key is there to be written
// to and read from.
class TcpIpPortValues : public WmiSessionTest {
 protected:
  void SetUp() override {
    // The base goes first because the next line already uses cimv2. A failed assertion in SetUp
    // keeps the test body from running.
    WmiSessionTest::SetUp();
    ASSERT_EQ(CreateTcpIpPrinterPort(cimv2, u"VLQ07 USB Port", u"C1A234"), S_OK);
  }
};

TEST_F(TcpIpPortValues, TheThreeValuesInOrderUnderTheKey) {
  EXPECT_EQ(SetStandardTcpIpPortValues(rootDefault, u"VLQ07 USB Port", u"C1A234", u"169.254.1.7", u"9100"), S_OK);
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"PrinterInstanceName"), u"C1A234");
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"ZadoraroIPAddress"), u"169.254.1.7");
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"gSoapPortNumber"), u"9100");
  const std::string key =
      "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\VLQ07 USB Port\\";
  // The whole list is compared, so a fourth write or another order would fail as well. The key
  // ends in a backslash because the writer appends one to the port name, and the closing 0 is the
  // result of each call.
  EXPECT_EQ(JournalLinesStarting("wmi StdRegProv.SetStringValue"),
            (std::vector<std::string>{
                "wmi StdRegProv.SetStringValue " + key + " PrinterInstanceName = C1A234: 0",
                "wmi StdRegProv.SetStringValue " + key + " ZadoraroIPAddress = 169.254.1.7: 0",
                "wmi StdRegProv.SetStringValue " + key + " gSoapPortNumber = 9100: 0",
            }));
  // An empty address is written as it is.
  EXPECT_EQ(SetStandardTcpIpPortValues(rootDefault, u"VLQ07 USB Port", u"C1A234", u"", u"9100"), S_OK);
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"ZadoraroIPAddress"), u"");
}

TEST_F(TcpIpPortValues, ASecondWriteRefusedAndAReturnValueOfFive) {
  CComPtr<IWbemServices> failing;
  // Attach takes the pointer without adding a reference, so the new object is released together
  // with `failing`.
  failing.Attach(new FailingNthMethod(rootDefault, 2));
  // The HRESULT of the refused call comes back unchanged, not replaced by a general failure code.
  EXPECT_EQ(SetStandardTcpIpPortValues(failing, u"VLQ07 USB Port", u"C1A234", u"169.254.1.7", u"9100"), WBEM_E_FAILED);
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"PrinterInstanceName"), u"C1A234") << "the first stays";
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"ZadoraroIPAddress"), u"<none>");
  EXPECT_EQ(PortText(u"VLQ07 USB Port", u"gSoapPortNumber"), u"<none>") << "no third";

  trace::TraceCapture capture;
  // The method call itself still succeeds here and only its ReturnValue says 5. The result is S_OK
  // because the HRESULT alone decides; the ReturnValue is traced.
  sys::ScriptWmiReturnValue("StdRegProv.SetStringValue", VT_I4, "5");
  EXPECT_EQ(SetStandardTcpIpPortValues(rootDefault, u"VLQ07 USB Port", u"C1A234", u"169.254.1.7", u"9100"), S_OK);
  // VT_I4 has the number 3, which is the type in the traced text.
  EXPECT_TRUE(capture.Contains("ReturnValue of type 3, value 5"));

  // The method is removed only now because the writes above need it. From here on, the checks are
  // of calls that fail.
  sys::RemoveWmiMethod("StdRegProv.SetStringValue");
  EXPECT_TRUE(FAILED(SetStandardTcpIpPortValues(rootDefault, u"VLQ07 USB Port", u"C1A234", u"", u"9100")));
  // Null services are answered with E_POINTER before any WMI call is made.
  EXPECT_EQ(SetStandardTcpIpPortValues(nullptr, u"VLQ07 USB Port", u"C1A234", u"", u"9100"), E_POINTER);
  EXPECT_TRUE(FAILED(SetStandardTcpIpPortValues(cimv2, u"VLQ07 USB Port", u"C1A234", u"", u"9100")))
      << "a namespace without the provider";
}

TEST_F(TcpIpPortValues, ReadersOfTheInstanceName) {
  // 260 characters and the terminator take 522 bytes, two more than the reader's buffer of 520.
  // The query fails, so even the identical text does not match.
  ASSERT_EQ(spooler::AddTcpPort(u"VLQ07 USB Port (Copy 1)", u"169.254.1.8", 9100, std::u16string(260, u'x')),
            ERROR_SUCCESS);
  // 259 characters and the terminator take exactly 520 bytes, the longest text that can still
  // match.
  ASSERT_EQ(spooler::AddTcpPort(u"VLQ07 USB Port (Copy 2)", u"169.254.1.9", 9100, std::u16string(259, u'y')),
            ERROR_SUCCESS);
  // This port's device id ends in the very serial that is looked for, but the port has no key
  // below the Standard TCP/IP ports, so it must not match.
  ASSERT_EQ(spooler::AddUsbPort(u"USB001", u"\\\\?\\usb#x", u"USB\\VID_2B4C&PID_0310\\C1A234"), ERROR_SUCCESS);
  ASSERT_EQ(SetStandardTcpIpPortValues(rootDefault, u"VLQ07 USB Port", u"C1A234", u"", u"9100"), S_OK);
  struct Case {
    const char16_t* port;
    std::u16string expected;
    bool match;
  };
  // The last case expects an empty text, which shows that a missing key gives false and is not
  // taken for an empty name.
  const Case cases[] = {
      {u"VLQ07 USB Port", u"C1A234", true},
      {u"VLQ07 USB Port", u"c1a234", false},  // letter case counts
      {u"VLQ07 USB Port", u"C1A23", false},
      {u"VLQ07 USB Port (Copy 1)", std::u16string(260, u'x'), false},  // too long for the buffer
      {u"VLQ07 USB Port (Copy 2)", std::u16string(259, u'y'), true},
      {u"VLQ07 USB Port,VLQ07 USB Port (Copy 2)", u"C1A234", false},  // a port list names no key
      {u"USB001", u"C1A234", false},                                  // a USB Monitor port
      {u"No Such Port", u"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadPortPrinterInstanceName(c.port, c.expected), c.match) << win32::Utf16ToUtf8(c.port);

  // The port already holds C1A234 at this point. Without a queue of the driver that uses it, the
  // port alone does not count.
  EXPECT_FALSE(HasDriverPrinterWithInstanceName(u"C1A234")) << "no queue of the driver";
  spooler::DriverRecord other;
  other.name = u"Other Driver";
  ASSERT_EQ(spooler::SpoolerStore::AddDriver(other), ERROR_SUCCESS);
  // This queue is on the matching port, so only its driver's name keeps it out.
  AddQueue(u"Other", u"VLQ07 USB Port", u"Other Driver");
  EXPECT_FALSE(HasDriverPrinterWithInstanceName(u"C1A234")) << "a queue of another driver";
  AddQueue(u"Orvanta", u"USB001");
  // One of the two listed ports would match by itself, but the list is looked up as a single key
  // name and finds none.
  AddQueue(u"Orvanta (Copy 1)", u"VLQ07 USB Port,USB001");
  EXPECT_FALSE(HasDriverPrinterWithInstanceName(u"C1A234"));
  // The first queue of the driver whose whole port text is the matching port turns the answer to
  // true, although the queues before it do not match.
  AddQueue(u"Orvanta (Copy 2)", u"VLQ07 USB Port");
  EXPECT_TRUE(HasDriverPrinterWithInstanceName(u"C1A234"));
  // The beginning of the stored name is not enough; the texts have to be equal.
  EXPECT_FALSE(HasDriverPrinterWithInstanceName(u"C1A2"));
}

}  // namespace
