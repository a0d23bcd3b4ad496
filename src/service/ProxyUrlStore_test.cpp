// The published proxy address: the form it must have, writing it (every time) and removing the
// printer's key with what is below it.
#include "ProxyUrlStore.h"

#include <gtest/gtest.h>

#include "common/PrinterWebLink.h"
#include "trace/TraceCapture.h"
#include "win32/Registry.h"
#include "win32/RegistryStore.h"

using usb_web_proxy::ParseProxyUrlPort;
using usb_web_proxy::ProxyUrlStore;
using usb_web_proxy::UsbDevice;

namespace {

// A device with the two fields the store reads. The key stays empty for an empty serial or one
// with a backslash, which leads the store into its branch for devices without a key.
UsbDevice Printer(const std::string& serial) {
  UsbDevice d;
  d.serial = serial;
  // A backslash separates registry keys, so "R\1" would name a key "1" below "R" instead of one
  // key for the printer.
  if (!serial.empty() && serial.find('\\') == std::string::npos)
    d.registryKey = usb_web_proxy::kProxyUrlKeyPrefix + serial;
  return d;
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// How many times values of the key were set since `since`.
int ValueWrites(std::int64_t since, const std::u16string& keyTail) {
  std::shared_ptr<win32::registry::Store> store;
  EXPECT_EQ(win32::registry::Store::Current(store), ERROR_SUCCESS);
  std::vector<win32::registry::Change> changes;
  std::int64_t oldest = 0;
  EXPECT_EQ(store->ChangesSince(since, changes, oldest), ERROR_SUCCESS);
  int writes = 0;
  // The kind is tested as a bit mask and the path by its ending, whatever root it begins with. The
  // comparison is exact, so the tail must have the case of the recorded path. The length test
  // comes first because the unsigned subtraction would wrap for a path shorter than the tail.
  for (const auto& c : changes)
    if ((c.kind & REG_NOTIFY_CHANGE_LAST_SET) && c.path.size() >= keyTail.size() &&
        c.path.compare(c.path.size() - keyTail.size(), keyTail.size(), keyTail) == 0)
      ++writes;
  return writes;
}

// The number of the newest registry change, taken as a mark before an action: an equal number
// afterwards shows that the action changed nothing.
std::int64_t LastChange() {
  std::shared_ptr<win32::registry::Store> store;
  EXPECT_EQ(win32::registry::Store::Current(store), ERROR_SUCCESS);
  std::int64_t seq = 0;
  EXPECT_EQ(store->LastChange(seq), ERROR_SUCCESS);
  return seq;
}

}  // namespace

// The refusals cover different steps of the parse: 65536 is read as a number but lies out of
// range, the twenty nines overflow strtol, and "8631 " leaves a blank after the number, although
// blanks before it are accepted. The serial is compared with its case, so "c1a234" does not match.
TEST(ProxyUrlPort, PublishedFormOnly) {
  struct Case {
    std::u16string url;
    bool expected;
  } cases[] = {
      {u"http://C1A234.localhost:8631", true},
      {u"http://C1A234.localhost:1", true},
      {u"http://C1A234.localhost:65535", true},
      {u"http://C1A234.localhost: +8631", true},  // the standard integer parse takes blanks and a sign
      {u"http://C1A234.localhost:0", false},
      {u"http://C1A234.localhost:65536", false},
      {u"http://C1A234.localhost:-8631", false},
      {u"http://C1A234.localhost:8631x", false},
      {u"http://C1A234.localhost:8631 ", false},
      {u"http://C1A234.localhost:", false},
      {u"http://C1A234.localhost:99999999999999999999", false},
      {u"https://C1A234.localhost:8631", false},
      {u"http://C1A235.localhost:8631", false},
      {u"http://c1a234.localhost:8631", false},
      {u"http://C1A234.localhost:86\u00b331", false},
      {u"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseProxyUrlPort(c.url, u"C1A234"), c.expected) << std::string(c.url.begin(), c.url.end());
}

TEST(ProxyUrlStoreWrites, WrittenEveryTimeAndReadBack) {
  ProxyUrlStore store(HKEY_LOCAL_MACHINE);
  // Marks the change log first, so that writes made by earlier tests are not counted.
  const std::int64_t before = LastChange();
  store.SetProxyUrl(Printer("C1A234"), "http://C1A234.localhost:8631");
  store.SetProxyUrl(Printer("C1A234"), "http://C1A234.localhost:8631");
  // The second call passes the same URL and must still count as a write. The tail is in lower
  // case, unlike the serial passed in.
  EXPECT_EQ(ValueWrites(before, u"printers\\c1a234"), 2);
  EXPECT_EQ(GetUsbProxyUrl(u"C1A234"), u"http://C1A234.localhost:8631");

  // The value is REG_SZ with its terminating NUL.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\C1A234", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // With no data buffer the query gives just the type and the needed size in bytes.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"ProxyURL", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_SZ);
  // The URL has 28 characters, so the stored size is (28 + 1) * 2 = 58 bytes.
  EXPECT_EQ(size, (std::u16string(u"http://C1A234.localhost:8631").size() + 1) * 2);
}

// The R1 cases have a key and fail on the URL. The last two have a URL that fits their serial, so
// it is the missing key that stops them.
TEST(ProxyUrlStoreWrites, RefusedAddressesAndDevicesWriteNothing) {
  ProxyUrlStore store(HKEY_LOCAL_MACHINE);
  struct Case {
    UsbDevice device;
    std::string url;
  } cases[] = {
      {Printer("R1"), "http://R2.localhost:8631"},  {Printer("R1"), "https://R1.localhost:8631"},
      {Printer("R1"), "http://R1.localhost:0"},     {Printer("R1"), "http://R1.localhost:65536"},
      {Printer("R1"), "http://R1.localhost:8631x"}, {Printer("R1"), ""},
      {Printer(""), "http://.localhost:8631"},      {Printer("R\\1"), "http://R\\1.localhost:8631"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a trace from one case cannot satisfy the check of the
    // next.
    trace::TraceCapture capture;
    const std::int64_t before = LastChange();
    store.SetProxyUrl(c.device, c.url);
    EXPECT_EQ(LastChange(), before) << c.url;
    EXPECT_FALSE(capture.Records().empty()) << c.url;
  }
  // Not even an empty key may be left behind, which holds because the URL is checked before the
  // key is created.
  EXPECT_FALSE(KeyExists(u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\R1"));
}

TEST(ProxyUrlStoreRemoves, KeyWithSubkeysGoesParentsStay) {
  ProxyUrlStore store(HKEY_LOCAL_MACHINE);
  store.SetProxyUrl(Printer("D1"), "http://D1.localhost:8640");
  // Creates two levels below the printer's key, so the removal has to go deeper than its direct
  // subkeys.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\D1\\Sub\\Deeper", u"x",
                            REG_DWORD, "\1\0\0\0", 4),
            ERROR_SUCCESS);
  store.RemoveProxyUrl(Printer("D1"));
  EXPECT_FALSE(KeyExists(u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers\\D1"));
  EXPECT_TRUE(KeyExists(u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers"));
  EXPECT_EQ(GetUsbProxyUrl(u"D1"), u"");

  // A missing key and a device without a key only trace.
  for (const UsbDevice& d : {Printer("D1"), Printer("NEVER"), Printer("")}) {
    // D1 was deleted just above and NEVER was not written, so both fail at the delete; the empty
    // serial has no key and returns before the registry is opened.
    trace::TraceCapture capture;
    const std::int64_t before = LastChange();
    store.RemoveProxyUrl(d);
    EXPECT_EQ(LastChange(), before);
    EXPECT_FALSE(capture.Records().empty());
  }
  EXPECT_TRUE(KeyExists(u"SOFTWARE\\Mirelda\\UsbWebProxy\\Printers"));
}
