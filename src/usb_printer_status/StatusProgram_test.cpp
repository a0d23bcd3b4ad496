// The status program as the web proxy service runs it: a real process in session 0 over the
// test's machine root, with the printer emulator plugged in as a USB printer or as a USB-LAN
// function, the queues in the spooler store, the addresses in the registry, and the program's
// trace file as the record of what it did. WM_QUIT from this process ends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "TestPrinter_testhelper.h"
#include "UsbNodes.h"
#include "spooler/FakeSpooler.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "system/Wbemidl.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/RegistryStore.h"
#include "win32/ThreadQueue.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

using spooler::SpoolerStore;

constexpr char16_t kTcpPorts[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
constexpr char kUsbPrintInterface[] = "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using testsupport::Eventually;

struct QueueState {
  DWORD status = 0xFFFFFFFF, attributes = 0;
};
QueueState Queue(const std::u16string& name) {
  spooler::PrinterRecord r;
  if (SpoolerStore::GetPrinter(name, r) != ERROR_SUCCESS) return {};
  return {r.status, r.attributes};
}
bool IsOffline(const std::u16string& name) {
  const QueueState q = Queue(name);
  return q.status == PRINTER_STATUS_OFFLINE && (q.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
}
bool IsOnline(const std::u16string& name) {
  const QueueState q = Queue(name);
  return q.status == 0 && !(q.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
}

// A port's published address; "(none)" when it has none.
std::string PublishedAddress(const std::u16string& port) {
  WCHAR value[64] = {};
  DWORD size = sizeof value - sizeof(WCHAR), type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kTcpPorts) + port).c_str(), 0, KEY_READ, &key) != 0)
    return "(no key)";
  const LSTATUS r = RegQueryValueExW(key, u"ZadoraroIPAddress", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? win32::Utf16ToUtf8(value) : "(none)";
}

std::int64_t RegistrySequence() {
  std::shared_ptr<win32::registry::Store> store;
  std::int64_t seq = 0;
  if (win32::registry::Store::Current(store) == ERROR_SUCCESS) store->LastChange(seq);
  return seq;
}
// The registry changes since `seq` to keys of the Standard TCP/IP ports.
std::size_t TcpPortChangesSince(std::int64_t seq) {
  std::shared_ptr<win32::registry::Store> store;
  std::vector<win32::registry::Change> changes;
  std::int64_t oldest = 0;
  if (win32::registry::Store::Current(store) != ERROR_SUCCESS) return 0;
  store->ChangesSince(seq, changes, oldest);
  std::size_t n = 0;
  for (const auto& c : changes)
    if (win32::Utf16ToUtf8(c.path).find("standard tcp/ip port") != std::string::npos) ++n;
  return n;
}

// The program in a process of its own, its traces in a file of the machine root.
class StatusProgram {
 public:
  StatusProgram() {
    m_traceFile = win32::MachineRoot() + "/status-program.trace";
    setenv("VLQ07_TRACE", "*:5", 1);
    setenv("VLQ07_TRACE_FILE", m_traceFile.c_str(), 1);
    std::u16string line = win32::Utf8ToUtf16(testsupport::BinaryFolder() + "/vlq07USBPrinterStatus");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    m_started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &m_process) != FALSE;
    unsetenv("VLQ07_TRACE");
    unsetenv("VLQ07_TRACE_FILE");
  }
  ~StatusProgram() {
    if (!m_started) return;
    if (!m_ended) {
      TerminateProcess(m_process.hProcess, 1);
      WaitForSingleObject(m_process.hProcess, INFINITE);
    }
    CloseHandle(m_process.hProcess);
    CloseHandle(m_process.hThread);
  }
  StatusProgram(const StatusProgram&) = delete;
  StatusProgram& operator=(const StatusProgram&) = delete;

  bool Started() const { return m_started; }
  std::string Trace() const { return ReadText(m_traceFile); }
  // The trace written since the mark.
  std::string TraceSince(std::size_t mark) const {
    const std::string t = Trace();
    return mark < t.size() ? t.substr(mark) : "";
  }
  std::size_t Mark() const { return Trace().size(); }
  bool WaitForTrace(const std::string& text, std::size_t times = 1, std::size_t mark = 0) const {
    return Eventually([&] { return Count(TraceSince(mark), text) >= times; });
  }
  // Waits until the window takes device events: a device under ROOT with a USB printing
  // interface, plugged again until the program traces its arrival (events that come before its
  // message loop runs do not reach it).
  bool WaitUntilListening() {
    for (int probe = 0; probe < 100; ++probe) {
      const std::string id = "ROOT\\PROBE\\" + std::to_string(m_probes++);
      sys::PlugDevice(sys::FakeUsbNode(id, {}, "probe", {kUsbPrintInterface}));
      for (int i = 0; i < 50; ++i) {
        if (Trace().find("arrival of " + id) != std::string::npos) return true;
        Sleep(10);
      }
    }
    return false;
  }
  // Ends the program as the web proxy service does: WM_QUIT to its main thread. Its exit code.
  DWORD Quit() {
    PostThreadMessageW(m_process.dwThreadId, WM_QUIT, 0, 0);
    return Wait();
  }
  DWORD Wait() {
    WaitForSingleObject(m_process.hProcess, INFINITE);
    DWORD code = 259;
    GetExitCodeProcess(m_process.hProcess, &code);
    m_ended = true;
    return code;
  }

 private:
  std::string m_traceFile;
  PROCESS_INFORMATION m_process{};
  bool m_started = false, m_ended = false;
  int m_probes = 0;
};

// The USB log's folder (the log is written only when it exists).
void MakeUsbLogFolder() {
  std::filesystem::create_directories(win32::MapPath(std::string_view("c:\\XPSPrinterDriverUSBLog")));
}

// A queue on a port that exists already.
void AddQueue(const std::u16string& name, const std::u16string& port, const std::u16string& driver = u"Orvanta") {
  spooler::FakeQueue queue;
  queue.name = name;
  queue.ports = port;
  queue.driver = driver;
  ASSERT_EQ(spooler::InstallFakeQueue(queue), ERROR_SUCCESS);
}

std::string UsbLog() { return ReadText(win32::MapPath(std::string_view("c:\\XPSPrinterDriverUSBLog\\log.txt"))); }

// With WMI served or refused: device events alone switch the queues.
class UsbPrinterQueues : public ::testing::TestWithParam<bool> {};

TEST_P(UsbPrinterQueues, GoOfflineWithTheirPrinterAndOnlineWhenItReturns) {
  if (GetParam()) sys::RefuseCimv2Connection();
  const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
  emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(socket);
  options.usbPrinterSerial = "SN4711";
  emulatortest::TestPrinter printer(options);
  MakeUsbLogFolder();
  ASSERT_EQ(spooler::AddUsbPort(u"USB001", emulator::UsbPrinterNode("SN4711", socket)), ERROR_SUCCESS);
  // The port's device id in other letter case still names the printer.
  const std::u16string deviceId = u"usb\\vid_2b4c&pid_0310\\Sn4711";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kUsbMonitor, u"USB001").c_str(),
                            u"Device Id", REG_SZ, deviceId.c_str(), static_cast<DWORD>((deviceId.size() + 1) * 2)),
            ERROR_SUCCESS);
  AddQueue(u"Orvanta", u"USB001");
  AddQueue(u"Orvanta (Copy 1)", u"USB001");
  AddQueue(u"Someone Else's", u"USB001", u"Other Printer Driver");

  StatusProgram program;
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitUntilListening());
  if (GetParam()) {
    EXPECT_NE(program.Trace().find("ConnectServer: ROOT\\CIMV2 refused"), std::string::npos);
    EXPECT_EQ(program.Trace().find("ExecNotificationQueryAsync: "), std::string::npos);
  }

  std::string error;
  std::size_t mark = program.Mark();
  ASSERT_TRUE(printer.Faults().Set("usbUnplug", {}, error)) << error;
  // One event, delivered once per registration.
  ASSERT_TRUE(program.WaitForTrace("removal of USB\\VID_2B4C&PID_0310\\SN4711", 5, mark));
  ASSERT_TRUE(Eventually([] { return IsOffline(u"Orvanta") && IsOffline(u"Orvanta (Copy 1)"); }));
  EXPECT_EQ(Queue(u"Someone Else's").status, 0u) << "a queue of another driver stays as it is";
  // Each delivery switches both queues: the first from the attributes they had, the others
  // writing the same state again.
  EXPECT_TRUE(Eventually([] {
    return Count(UsbLog(),
                 "Printer is transitioning to Offline; PRINTER_INFO_2 before updating --> attributes: 0xc40") == 8u;
  })) << UsbLog();
  EXPECT_EQ(
      Count(UsbLog(), "Printer is transitioning to Offline; PRINTER_INFO_2 before updating --> attributes: 0x840"), 2u);
  EXPECT_TRUE(IsOffline(u"Orvanta") && IsOffline(u"Orvanta (Copy 1)"));
  EXPECT_EQ(program.TraceSince(mark).find("OnDeviceChange: wakes the refresh worker"), std::string::npos);

  mark = program.Mark();
  printer.Faults().Clear("usbUnplug");
  ASSERT_TRUE(program.WaitForTrace("arrival of USB\\VID_2B4C&PID_0310\\SN4711", 5, mark));
  ASSERT_TRUE(Eventually([] { return IsOnline(u"Orvanta") && IsOnline(u"Orvanta (Copy 1)"); }));
  EXPECT_TRUE(Eventually([] {
    return Count(UsbLog(), "Printer is transitioning to Ready; PRINTER_INFO_2 before updating --> attributes: 0x840") ==
           8u;
  })) << UsbLog();
  EXPECT_EQ(Count(UsbLog(), "Printer is transitioning to Ready; PRINTER_INFO_2 before updating --> attributes: 0xc40"),
            2u);
  EXPECT_TRUE(IsOnline(u"Orvanta") && IsOnline(u"Orvanta (Copy 1)"));
  EXPECT_EQ(program.TraceSince(mark).find("OnDeviceChange: wakes the refresh worker"), std::string::npos);

  EXPECT_EQ(program.Quit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Wmi, UsbPrinterQueues, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Refused" : "Served"; });

TEST(UsbLanQueue, FollowsTheUsbLanFunctionAndItsAddress) {
  MakeUsbLogFolder();
  const char16_t* ports[] = {u"IP_LAN0815", u"USB01", u"USBX01", u"usb001", u"USB123"};
  for (const char16_t* port : ports) {
    const std::u16string instance = std::u16string(u"SERIAL_") + port;
    ASSERT_EQ(spooler::AddTcpPort(port, u"1.2.3.4", 9100, port == ports[0] ? u"LAN0815" : instance.c_str()),
              ERROR_SUCCESS);
    AddQueue(std::u16string(u"Queue on ") + port, port);
  }
  const std::u16string queue = u"Queue on IP_LAN0815";

  StatusProgram program;
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.WaitUntilListening());
  const std::string trace = program.Trace();
  EXPECT_NE(trace.find(std::string("ExecNotificationQueryAsync: ") + win32::Utf16ToUtf8(kOrvantaAdapterEventQuery)),
            std::string::npos);
  EXPECT_NE(trace.find(std::string("ExecNotificationQueryAsync: ") + win32::Utf16ToUtf8(kAdapterOrDeviceEventQuery)),
            std::string::npos);
  // No USB-LAN printer at the start: every address is 0.0.0.0, but a USB Monitor port's name is
  // never written.
  EXPECT_EQ(PublishedAddress(u"IP_LAN0815"), "0.0.0.0");
  EXPECT_EQ(PublishedAddress(u"USB01"), "0.0.0.0");
  EXPECT_EQ(PublishedAddress(u"USBX01"), "0.0.0.0");
  EXPECT_EQ(PublishedAddress(u"usb001"), "1.2.3.4");
  EXPECT_EQ(PublishedAddress(u"USB123"), "1.2.3.4");
  EXPECT_TRUE(IsOffline(queue));

  // Plugged: the event sets the queue online and wakes the worker, which publishes the address.
  emulator::EmulatorOptions options = emulatortest::HttpOnly();
  options.usbLanSerial = "LAN0815";
  emulatortest::TestPrinter printer(emulatortest::TestPrinter::NotStarted);
  std::size_t mark = program.Mark();
  printer.Start(options);
  const std::string address = emulatortest::TestAddress();
  ASSERT_TRUE(Eventually([&] { return PublishedAddress(u"IP_LAN0815") == address; }));
  ASSERT_TRUE(Eventually([&] { return IsOnline(queue); }));
  EXPECT_TRUE(program.WaitForTrace("OnDeviceChange: wakes the refresh worker", 1, mark));
  EXPECT_TRUE(program.WaitForTrace("WndProc: WMI change", 1, mark)) << "the USB-LAN adapter is an Orvanta adapter";
  ASSERT_TRUE(program.WaitForTrace("StatusWorkerThread: refresh done", 1, mark));
  EXPECT_TRUE(IsOffline(u"Queue on USB01"));
  EXPECT_EQ(PublishedAddress(u"USB123"), "1.2.3.4");

  // Devices that change nothing: a HID device, and a USB-LAN id whose friendly name is another
  // adapter's though its serial is the printer's, leaving again. A software print device wakes
  // the worker, whose refresh finds every address unchanged and writes none.
  mark = program.Mark();
  const std::int64_t sequence = RegistrySequence();
  sys::PlugDevice(sys::FakeUsbNode("HID\\VID_046D&PID_C077\\7&1", {}, "USB Input Device",
                                   {"{4D1E55B2-F16F-11CF-88CB-001111000030}"}));
  sys::DeviceRecord other =
      sys::FakeUsbNode("USB\\VID_2B4C&PID_0302\\LAN0815", {}, "Some Other Adapter", {sys::kUsbDeviceInterfaceGuid});
  sys::PlugDevice(other);
  sys::UnplugDevice(other.instanceId);
  sys::PlugDevice(sys::FakeUsbNode("SWD\\PRINTENUM\\{6A7C1B2D}", {}, "Software printer",
                                   {"{0ECEF634-6EF0-472A-8085-5AD023ECBCCD}"}));
  ASSERT_TRUE(program.WaitForTrace("arrival of SWD\\PRINTENUM\\{6A7C1B2D}", 5, mark));
  ASSERT_TRUE(program.WaitForTrace("OnDeviceChange: wakes the refresh worker", 1, mark));
  ASSERT_TRUE(program.WaitUntilListening());  // every event before the probe was handled
  const std::string since = program.TraceSince(mark);
  EXPECT_EQ(since.find("of HID\\"), std::string::npos);
  EXPECT_EQ(Count(since, "removal of USB\\VID_2B4C&PID_0302\\LAN0815"), 5u);
  EXPECT_EQ(since.find(win32::Utf16ToUtf8(queue) + " set to 0x80"), std::string::npos);
  EXPECT_TRUE(IsOnline(queue));
  // The refreshes those wake-ups asked for are done.
  ASSERT_TRUE(Eventually([&] {
    const std::string t = program.TraceSince(mark);
    const std::size_t done = t.rfind("refresh done");
    return done != std::string::npos && done > t.rfind("refresh worker woken");
  }));
  EXPECT_EQ(TcpPortChangesSince(sequence), 0u) << "an unchanged address is not written again";

  // Unplugged: 0.0.0.0 and offline.
  std::string error;
  ASSERT_TRUE(printer.Faults().Set("usbUnplug", {}, error)) << error;
  ASSERT_TRUE(Eventually([] { return PublishedAddress(u"IP_LAN0815") == "0.0.0.0"; }));
  ASSERT_TRUE(Eventually([&] { return IsOffline(queue); }));
  EXPECT_EQ(PublishedAddress(u"usb001"), "1.2.3.4");

  EXPECT_EQ(program.Quit(), 0u) << program.TraceSince(program.Mark() > 4000 ? program.Mark() - 4000 : 0);
}

TEST(StatusProgramStart, ARefusedRegistrationIsTracedAndEndsTheProgramWithZero) {
  sys::RefuseNotificationRegistrations(1);
  StatusProgram program;
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.Wait(), 0u);
  const std::string trace = program.Trace();
  EXPECT_NE(trace.find("ERROR StatusWindow.cpp"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Can't register device notification: "), std::string::npos);
  EXPECT_EQ(trace.find("MessageBoxW"), std::string::npos) << "no box in session 0";
}

}  // namespace
