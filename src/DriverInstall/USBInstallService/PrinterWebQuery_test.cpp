// The installers' web link over a record they pass: the proxy address the USB web proxy service
// published for the printer's serial number, and the printer's own address otherwise. (The query
// through the spooler to the printer: tests/install-flow.)
#include "PrinterWebQuery.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/Registry.h"

namespace printerwebquerytest {

void PublishProxyUrl(const std::u16string& serial, const std::u16string& url) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\" + serial).c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"ProxyURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                           static_cast<DWORD>((url.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(PrinterWebQuery, TheLinkOfARecordPassedIn) {
  PublishProxyUrl(u"C1A234", u"http://C1A234.localhost:8631");
  // Published under C1A234, but naming another printer.
  PublishProxyUrl(u"D5E678", u"http://C1A234.localhost:8632");
  struct Case {
    const char* name;
    int portType;
    bool usbPrintingClass;
    std::u16string serial, address, url;
  };
  const Case cases[] = {
      {"a printing-class printer: its proxy", 1, true, u"C1A234", u"0.0.0.0", u"http://C1A234.localhost:8631"},
      {"a proxy address of another serial: none", 1, true, u"D5E678", u"0.0.0.0", u""},
      {"nothing published: none", 1, true, u"F00D01", u"0.0.0.0", u""},
      {"a USB-LAN printer: its address", 1, false, u"C1A234", u"169.254.10.20", u"https://169.254.10.20"},
      {"a network printer without an address: none", 2, false, u"", u"0.0.0.0", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<CPrinterInfo>();
    record->PortType = c.portType;
    record->USBPCD = c.usbPrintingClass;
    record->PrinterSerialNumber = c.serial;
    record->PrinterAddress = c.address;
    EXPECT_EQ(MakePrinterWebLink(u"Orvanta", std::move(record))->GetPrinterWebPageUrl(), c.url);
  }
}

}  // namespace printerwebquerytest
