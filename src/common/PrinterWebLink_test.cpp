/*
 * Tests how a dashboard address is formed from a printer record, which registry values pass as a
 * proxy address, and what reaches the opener on both routes. Most records are built in memory and
 * handed to the constructor, so no printer has to be asked. Proxy values go through the fake
 * registry under the serial number SN42, which the first two tests share, so each writes its own
 * value before reading. The last test installs this executable as the opener and compares the
 * arguments that its child process records in a file.
 */
#include "PrinterWebLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

namespace {

// The size is in bytes and includes the terminator, since ReadProxyUrlValue rejects a string
// without one.
void SetProxy(const std::u16string& serial, const std::u16string& value, DWORD type = REG_SZ) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, (u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\" + serial).c_str(), u"ProxyURL",
                  type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

std::unique_ptr<CPrinterInfo> Record(int portType, bool usbpcd, std::u16string firmware, std::u16string address) {
  auto info = std::make_unique<CPrinterInfo>();
  info->PortType = portType;
  info->USBPCD = usbpcd;
  info->FirmwareNumber = std::move(firmware);
  info->PrinterAddress = std::move(address);
  info->PrinterSerialNumber = u"SN42";
  return info;
}

}  // namespace

TEST(PrinterWebLink, DashboardAddresses) {
  SetProxy(u"SN42", u"http://SN42.localhost:8631");
  struct Case {
    int portType;
    bool usbpcd;
    std::u16string firmware, address, expected;
  } cases[] = {
      {2, false, u"Q3.1.2", u"10.0.0.5", u"http://10.0.0.5"},
      {2, false, u"q3.1.2", u"10.0.0.5", u"http://10.0.0.5"},
      {2, false, u"D3.17", u"10.0.0.5", u"https://10.0.0.5"},
      {2, false, u"Q", u"10.0.0.5", u"https://10.0.0.5"},
      {2, false, u"", u"10.0.0.5", u"https://10.0.0.5"},
      {2, false, u"Q3", u"0.0.0.0", u""},
      {1, true, u"Q3", u"10.0.0.5", u"http://SN42.localhost:8631"},
      {1, false, u"D3", u"10.0.0.5", u"https://10.0.0.5"},
      {2, false, u"D3", u"[fe80::1%3]", u"https://[fe80::1%253]"},
  };
  for (const Case& c : cases) {
    PrinterWebLink link(u"Card", Record(c.portType, c.usbpcd, c.firmware, c.address));
    EXPECT_EQ(link.GetPrinterWebPageUrl(), c.expected) << c.address.size();
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\SN42");
  PrinterWebLink missing(u"Card", Record(1, true, u"Q3", u"10.0.0.5"));
  EXPECT_EQ(missing.GetPrinterWebPageUrl(), u"");

  // A printer that cannot be asked keeps the defaults: no address.
  ASSERT_EQ(spooler::InstallFakeQueue({u"Nul Queue", u"nul:", u"Orvanta", PRINTER_ATTRIBUTE_LOCAL, u"Local Port"}), 0u);
  // The null record makes the constructor query the queue just installed on the nul: port.
  PrinterWebLink unasked(u"Nul Queue", nullptr);
  EXPECT_EQ(unasked.GetPrinterWebPageUrl(), u"");
}

// An accepted value is returned unchanged, even the one with a blank and a plus sign before the
// port. Port 0, port 70000, a trailing slash, another serial number and REG_MULTI_SZ are each
// refused.
TEST(PrinterWebLink, ProxyAddressChecks) {
  struct Case {
    std::u16string value;
    DWORD type;
    bool accepted;
  } cases[] = {
      {u"http://SN42.localhost:8631", REG_SZ, true},   {u"http://SN42.localhost:8631", REG_EXPAND_SZ, true},
      {u"http://SN42.localhost:0", REG_SZ, false},     {u"http://SN42.localhost:70000", REG_SZ, false},
      {u"http://SN42.localhost:8631/", REG_SZ, false}, {u"http://SN43.localhost:8631", REG_SZ, false},
      {u"http://SN42.localhost:", REG_SZ, false},      {u"http://SN42.localhost:8631", REG_MULTI_SZ, false},
      {u"http://SN42.localhost: +8631", REG_SZ, true}, {u"http://SN42.localhost:99999999999", REG_SZ, false},
  };
  for (const Case& c : cases) {
    SetProxy(u"SN42", c.value, c.type);
    EXPECT_EQ(GetUsbProxyUrl(u"SN42"), c.accepted ? c.value : u"") << c.type;
  }
  // Odd length, no terminator.
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\SN42", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  // Five bytes are stored, which is two and a half characters, so the size check fails before any
  // character is looked at.
  const char odd[] = "h\0t\0t";
  RegSetValueExW(key, u"ProxyURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), 5);
  WCHAR buffer[16];
  DWORD length = 16;
  EXPECT_EQ(ReadProxyUrlValue(key, buffer, length), static_cast<LONG>(ERROR_INVALID_DATA));
  // Eight bytes hold the four letters without a terminator; the last character read is "p" and not
  // zero.
  RegSetValueExW(key, u"ProxyURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"http"), 8);
  // The length is both input and output, so it is set again before each read.
  length = 16;
  EXPECT_EQ(ReadProxyUrlValue(key, buffer, length), static_cast<LONG>(ERROR_INVALID_DATA));
  RegCloseKey(key);
  EXPECT_EQ(GetUsbProxyUrl(u"SN\\42"), u"");
  EXPECT_EQ(GetUsbProxyUrl(u""), u"");
}

// The two refused addresses come first, while the journal must still be empty. The middle part
// uses the default callbacks and relies on the test process running in session 0.
TEST(PrinterWebLink, OpensPagesInBothSessionsAndRefusesOthers) {
  const std::string recorded = testsupport::MakeTempFolder("open") + "/args.txt";
  sys::SetOpener({std::filesystem::read_symlink("/proc/self/exe").string(), "--vlq07-child", "record_args", recorded});
  sys::SetConsoleUser("cardadmin");
  PrinterWebLink link(u"Card", Record(2, false, u"D3", u"10.0.0.5"));

  link.OpenPrinterWebPage(u"https://10.0.0.5\" & calc");
  link.OpenPrinterWebPage(u"file:///etc/passwd");
  EXPECT_TRUE(sys::JournalLines().empty());

  // A service (session 0): the opener starts in the console user's session.
  link.OpenPrinterWebPage(u"https://10.0.0.5/printerdashboard/supplies");
  // The opener is a separate process, so the test polls for its file for up to 200 times 25 ms,
  // which is 5 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(recorded); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(recorded);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "https://10.0.0.5/printerdashboard/supplies\n");

  // A user's session: the shell opens it.
  link.SetCallbacks({[] { return DWORD{1}; }, nullptr, &OpenUrlWithShell});
  link.OpenPrinterWebPage(u"https://10.0.0.5");
  const auto journal = sys::JournalLines();
  // A single line also shows that the earlier start in the user's session left nothing in this
  // journal.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].find("shell open "), std::string::npos);
  EXPECT_NE(journal[0].find("record_args " + recorded + " https://10.0.0.5"), std::string::npos);
}
