// The underlying port monitors over real files and sockets.
#include "spooler/PortMonitors.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "spooler/SpoolerStore.h"
#include "system/FakeDevices.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace {

using spooler::PortMonitor;

// Drives the monitors through their MONITOR2 tables, as a language monitor would. Each test starts
// without a spooler database, so no port added by an earlier test is left in it.
class PortMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string db = spooler::SpoolerStore::DatabasePath();
    // The suffixes are those SQLite gives its write-ahead log and shared-memory files, which
    // belong to the database and have to go with it. The result is ignored because the files may
    // not exist yet.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  }
  static PortMonitor Monitor(const char16_t* name) {
    PortMonitor m;
    EXPECT_TRUE(spooler::FindPortMonitor(name, m));
    return m;
  }
  // Gives null when the open fails and leaves the last error in place for the test to check.
  static HANDLE Open(const PortMonitor& m, const char16_t* port) {
    HANDLE h = nullptr;
    // pfnOpenPort takes a pointer to writable text, so the literal is copied.
    std::u16string name(port);
    if (!m.table->pfnOpenPort(m.handle, name.data(), &h)) return nullptr;
    return h;
  }
  // Stricter than the port function itself, which reports a short write as success: here every
  // byte must have been taken.
  static bool Write(const PortMonitor& m, HANDLE h, const std::string& bytes) {
    DWORD written = 0;
    BOOL ok = m.table->pfnWritePort(h, reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                                    static_cast<DWORD>(bytes.size()), &written);
    return ok && written == bytes.size();
  }
};

// A language monitor refuses a table that lacks any of the five functions, so every one of ours
// sets them, for network and file ports too.
TEST_F(PortMonitorsTest, EveryTableHasThePortFunctionsALanguageMonitorNeeds) {
  for (const char16_t* name : {spooler::kUsbMonitor, spooler::kTcpMonitor, spooler::kLocalMonitor}) {
    PortMonitor m = Monitor(name);
    ASSERT_NE(m.table, nullptr);
    EXPECT_EQ(m.table->cbSize, sizeof(MONITOR2));
    // The end-document and time-out functions are checked as well, since the tests below call them
    // through the table.
    EXPECT_TRUE(m.table->pfnOpenPort && m.table->pfnStartDocPort && m.table->pfnWritePort && m.table->pfnReadPort &&
                m.table->pfnClosePort && m.table->pfnEndDocPort && m.table->pfnSetPortTimeOuts)
        << win32::Utf16ToUtf8(name);
  }
  PortMonitor none;
  EXPECT_FALSE(spooler::FindPortMonitor(u"Unknown Monitor", none));
}

TEST_F(PortMonitorsTest, LocalPortWritesEachDocumentToItsFileAndNulTakesEverything) {
  ASSERT_EQ(spooler::AddLocalPort(u"C:\\Output\\card.prn"), ERROR_SUCCESS);
  ASSERT_EQ(spooler::AddLocalPort(u"nul:"), ERROR_SUCCESS);
  PortMonitor m = Monitor(spooler::kLocalMonitor);
  HANDLE file = Open(m, u"C:\\Output\\card.prn");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(m.table->pfnStartDocPort(file, nullptr, 1, 1, nullptr));
  EXPECT_TRUE(Write(m, file, "first "));
  // A second write in the same document has to append, because only the start of a document
  // truncates the file.
  EXPECT_TRUE(Write(m, file, "document"));
  ASSERT_TRUE(m.table->pfnEndDocPort(file));
  BYTE buffer[16];
  // Starts at 9 so that the 0 expected below proves the function set the count.
  DWORD read = 9;
  EXPECT_TRUE(m.table->pfnReadPort(file, buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(m.table->pfnClosePort(file));
  // The port was named by a Windows path; MapPath gives the real file it was written to. Reading
  // it after the close shows the two writes joined.
  std::ifstream in(win32::MapPath(std::string("C:\\Output\\card.prn")), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first document");

  // Added as "nul:" but opened in capitals, so the lookup in the store has to ignore case as well.
  HANDLE nul = Open(m, u"NUL:");
  ASSERT_NE(nul, nullptr);
  ASSERT_TRUE(m.table->pfnStartDocPort(nul, nullptr, 2, 1, nullptr));
  // The write must report all 100000 bytes as taken although no descriptor stands behind the port.
  EXPECT_TRUE(Write(m, nul, std::string(100000, 'x')));
  EXPECT_TRUE(m.table->pfnEndDocPort(nul));
  EXPECT_TRUE(m.table->pfnClosePort(nul));
  // This name was never added, so the open fails at the store lookup, before any file is touched.
  EXPECT_EQ(Open(m, u"C:\\not-a-port.prn"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
}

TEST_F(PortMonitorsTest, TcpPortSendsEachDocumentToTheAddressOfItsKey) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.18.7", &addr.sin_addr);
  // sin_port is still 0, which lets the kernel choose a free port. getsockname then fills in the
  // chosen number, and ntohs below puts it in the host order AddTcpPort expects.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  DWORD port = ntohs(addr.sin_port);
  ASSERT_EQ(spooler::AddTcpPort(u"IP_127.0.18.7", u"127.0.18.7", port, u"CP-0042"), ERROR_SUCCESS);

  // The port's key carries what the language monitor reads.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kTcpMonitor, u"IP_127.0.18.7").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  for (const char16_t* value : {u"HostName", u"IPAddress", u"PrinterInstanceName", u"ZadoraroIPAddress"}) {
    DWORD type = 0, size = 0;
    // With no data buffer the query returns just the type and size, enough to show that the value
    // exists as text.
    EXPECT_EQ(RegQueryValueExW(key, value, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << win32::Utf16ToUtf8(value);
    EXPECT_EQ(type, REG_SZ);
  }
  RegCloseKey(key);

  std::string received;
  // The receiver needs its own thread: 70000 bytes may not fit in the socket buffers, and the
  // write would then block with nobody reading. Its loop ends when read returns 0, after the port
  // closes the connection.
  std::thread server([&] {
    int c = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    long n;
    while ((n = ::read(c, buffer, sizeof buffer)) > 0) received.append(buffer, n);
    ::close(c);
  });
  PortMonitor m = Monitor(spooler::kTcpMonitor);
  HANDLE h = Open(m, u"IP_127.0.18.7");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(m.table->pfnStartDocPort(h, nullptr, 1, 1, nullptr));
  EXPECT_TRUE(Write(m, h, std::string(70000, 'r')));
  // Ending the document closes the connection and so lets the server thread finish; joining before
  // this call would wait forever.
  ASSERT_TRUE(m.table->pfnEndDocPort(h));
  // After the join no other thread touches received, so it can be compared below.
  server.join();
  EXPECT_TRUE(m.table->pfnClosePort(h));
  ::close(listener);
  EXPECT_EQ(received, std::string(70000, 'r'));
}

// A USB port over a Unix socket: reads honour the port's time-outs (TRUE with no bytes), and a
// peer that has gone fails reads with ERROR_DEVICE_NOT_CONNECTED; opens fail while nobody
// listens.
TEST_F(PortMonitorsTest, UsbPortReadsByTheWindowsRules) {
  // Only the folder exists so far; the socket file appears when the listener binds further down.
  std::string path = testsupport::MakeTempFolder("usb") + "/device.sock";
  ASSERT_EQ(spooler::AddUsbPort(u"USB001", win32::Utf8ToUtf16(path), u"USB\\VID_0F00&PID_0001\\CP-0042"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kUsbMonitor, u"USB001").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR text[128] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, u"Device Id", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"USB\\VID_0F00&PID_0001\\CP-0042");
  // The query before this one overwrote size with the length of its own value, so the full
  // capacity is set again.
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, u"Device Path", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);

  PortMonitor m = Monitor(spooler::kUsbMonitor);
  // Nothing exists at the path yet, so OpenDevice's stat fails and the open reports a missing
  // device.
  EXPECT_EQ(Open(m, u"USB001"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  HANDLE h = Open(m, u"USB001");
  ASSERT_NE(h, nullptr);
  int peer = ::accept(listener, nullptr, nullptr);
  // The fields are the read interval, read multiplier, read constant, write multiplier and write
  // constant. ReadTimeout works out 0 * 64 + 50, so a read of the 64-byte buffer waits 50 ms at
  // most.
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 50, 0, 1000};
  ASSERT_TRUE(m.table->pfnSetPortTimeOuts(h, &timeouts, 0));

  BYTE buffer[64];
  DWORD read = 7;
  // The peer has sent nothing, so the wait runs out, and that counts as success with no bytes.
  EXPECT_TRUE(m.table->pfnReadPort(h, buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(Write(m, h, "request"));
  char got[16] = {};
  // 7 is the length of "request", so the bytes arrive with nothing added around them.
  EXPECT_EQ(::read(peer, got, sizeof got), 7);
  ASSERT_EQ(::write(peer, "reply", 5), 5);
  // The read asks for 64 bytes and returns with the 5 that are there; it does not wait to fill the
  // buffer.
  EXPECT_TRUE(m.table->pfnReadPort(h, buffer, sizeof buffer, &read));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "reply");

  ::close(peer);
  // A closed peer makes the descriptor readable with end of stream, so this fails at once and is
  // not taken for a time-out.
  EXPECT_FALSE(m.table->pfnReadPort(h, buffer, sizeof buffer, &read));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(m.table->pfnClosePort(h));
  ::close(listener);
}

}  // namespace

// A USB port for a printer of the device tree: its ids in the port's key, its stream opened.
TEST_F(PortMonitorsTest, UsbPortOfADeviceOfTheTree) {
  const std::string path = testsupport::MakeTempFolder("usbnode") + "/printer.sock";
  const sys::DeviceRecord node =
      sys::FakeUsbNode("USB\\VID_2B4C&PID_0310\\PORT1", {"USB\\VID_2B4C&PID_0310"}, "Orvanta Card Printer",
                       {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid}, path);
  ASSERT_EQ(spooler::AddUsbPort(u"USB007", node), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kUsbMonitor, u"USB007").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  // The expected path is the instance id with its backslashes turned into #, followed by the
  // printing interface's GUID. The node lists its general device interface first, so this also
  // shows that AddUsbPort picks by class and not by position.
  const struct {
    const char16_t* value;
    std::string expected;
  } cases[] = {
      {u"Device Id", "USB\\VID_2B4C&PID_0310\\PORT1"},
      {u"Device Path", "\\\\?\\USB#VID_2B4C&PID_0310#PORT1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"},
  };
  for (const auto& c : cases) {
    WCHAR text[256] = {};
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExW(key, c.value, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(win32::Utf16ToUtf8(text), c.expected);
  }
  RegCloseKey(key);

  // Nothing accepts here: a connect to a listening Unix socket completes as soon as it is queued.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  PortMonitor m = Monitor(spooler::kUsbMonitor);
  HANDLE h = Open(m, u"USB007");
  EXPECT_NE(h, nullptr) << "the monitor opens the node's stream";
  // EXPECT_NE lets the test go on after a failure, so the handle may still be null here.
  if (h) m.table->pfnClosePort(h);
  ::close(listener);

  sys::DeviceRecord noPrinting = node;
  // Keeps only the first interface, the general device one, so no printing interface is left to
  // find.
  noPrinting.interfaces.resize(1);
  EXPECT_EQ(spooler::AddUsbPort(u"USB008", noPrinting), ERROR_INVALID_PARAMETER);
  // The printing interface is still there, but with no stream the monitor would have nothing to
  // open. Both refusals come before a record is added.
  sys::DeviceRecord noStream = node;
  noStream.stream.clear();
  EXPECT_EQ(spooler::AddUsbPort(u"USB009", noStream), ERROR_INVALID_PARAMETER);
}
