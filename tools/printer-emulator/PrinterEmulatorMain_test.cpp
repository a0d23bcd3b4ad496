// The emulator program: ready to serve when it prints its first line, stopped cleanly by SIGINT and
// SIGTERM, and refusing bad command lines with a message.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "system/Dbt.h"
#include "system/DeviceText.h"
#include "system/MachineState.h"
#include "system/SetupAPI.h"
#include "system/cfgmgr32.h"
#include "testsupport/TestRoot.h"
#include "tovlTovl2Proxy.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/WideText.h"

namespace {

// Runs the emulator binary as a child process and checks it from outside: by its merged output,
// its exit code, its sockets and the device state this process can see. Launch returns a Program,
// ReadOutput takes its text, Wait collects its exit code, and the test then closes out. A serving
// emulator's first line has to be read before anything is asked of it, because it says the program
// is ready and carries the port numbers picked for port 0. The USB tests go on to drive faults and
// ejects through Control and look for the result in the device functions.
struct Program {
  pid_t pid = -1;
  int out = -1;  // its standard output and error, merged
};

// A failed pipe gives back the default Program and a failed fork leaves pid at -1, so a check for
// pid > 0 catches both.
Program Launch(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const std::string path = testsupport::BinaryFolder() + "/vlq07-printer-emulator";
  // The array points into path and args and is built before the fork, so the child has nothing
  // left to allocate before it calls execv. The null pointer added last is how execv finds the
  // end.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child puts the write end of the pipe on both 1 and 2. It leaves through _exit with 127 if
  // execv returns, so this process's exit handlers and buffered output are not run a second time.
  // The parent closes its own write end, because while it held one the pipe would not reach end of
  // file when the emulator exits.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads up to the first newline (or everything, when untilEnd), waiting at most ms.
std::string ReadOutput(int fd, bool untilEnd, int ms = 20000) {
  std::string text;
  char c;
  // Only polls that bring nothing count, 50 ms each: with 20000 ms the loop gives up after 400 of
  // them, while a program that keeps printing is read on.
  for (int waited = 0; waited < ms;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      waited += 50;
      continue;
    }
    // One byte at a time, so nothing behind the newline is taken out of the pipe and a later call
    // with untilEnd still finds it. End of file shows as a read of 0 and ends the loop with the
    // text so far.
    if (::read(fd, &c, 1) != 1) break;
    text += c;
    if (c == '\n' && !untilEnd) break;
  }
  return text;
}

// Blocks until the child has ended. A death by signal is reported as 128 plus its number, for
// example 143 for SIGTERM (15), so a test that expects 0 also fails when the signal killed the
// program instead of being handled by it.
int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Signal : public ::testing::TestWithParam<int> {};

TEST_P(Signal, ServesFromItsFirstLineAndStopsCleanly) {
  const std::string address = emulatortest::TestAddress();
  Program p = Launch({"--address", address, "--http-port", "0", "--https-port", "-1", "--control-port", "0", "--out",
                      testsupport::MakeTempFolder("cards")});
  ASSERT_GT(p.pid, 0);
  const std::string line = ReadOutput(p.out, false);
  const std::string prefix = "printer emulator ready: http://" + address + ":";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // stoi stops at the first character that is not a digit, so whatever follows the port on the
  // ready line does not disturb it.
  const std::string endpoint = "http://" + address + ":" + std::to_string(std::stoi(line.substr(prefix.size())));

  Tovl2Proxy proxy(endpoint.c_str());
  TOVL__DiscoverPrinterInput in;
  TOVL2__DiscoverPrinterResponse out;
  // Sent once and without a retry: the ready line promises that the port already answers.
  EXPECT_EQ(proxy.DiscoverPrinter(&in, out), SOAP_OK);
  proxy.destroy();

  ::kill(p.pid, GetParam());
  // Picks up behind the first line and reads to end of file, which comes when the program has
  // exited, so the Wait that follows has little left to wait for.
  EXPECT_NE(ReadOutput(p.out, true).find("printer emulator stopped"), std::string::npos);
  EXPECT_EQ(Wait(p.pid), 0);
  ::close(p.out);
}

INSTANTIATE_TEST_SUITE_P(Signals, Signal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

struct BadLine {
  const char* name;
  std::vector<std::string> args;
  // In the table below 2 goes with a line refused for its options or its scenario file, and 1 with
  // options that are well formed but cannot be served, such as an address outside loopback.
  int exitCode;
  const char* inMessage;
};

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsRefusedWithAMessage) {
  Program p = Launch(GetParam().args);
  ASSERT_GT(p.pid, 0);
  // A refused program exits by itself, which ends the read; the text is also attached to both
  // checks, so a failure shows what was printed.
  const std::string text = ReadOutput(p.out, true);
  EXPECT_EQ(Wait(p.pid), GetParam().exitCode) << text;
  EXPECT_NE(text.find(GetParam().inMessage), std::string::npos) << text;
  ::close(p.out);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLine,
    ::testing::Values(
        BadLine{"UnknownOption", {"--colour", "red"}, 2, "unknown option --colour"},
        BadLine{"MissingValue", {"--address"}, 2, "--address needs a value"},
        BadLine{"BadPort", {"--http-port", "90000"}, 2, "bad port for --http-port"},
        BadLine{"NotLoopback", {"--address", "10.0.0.1", "--http-port", "0", "--https-port", "-1"}, 1, "127.0.0.0/8"},
        BadLine{"NoScenario", {"--scenario", "/nonexistent/scenario.json"}, 2, "cannot read scenario file"},
        BadLine{"UsbPrinterWithoutItsStream",
                {"--usb-printer", "SN1", "--http-port", "0", "--https-port", "-1"},
                1,
                "--usb-printer needs --usb-socket"},
        BadLine{"UsbSerialOfAnotherForm",
                {"--usb-lan", "A\\B", "--http-port", "0", "--https-port", "-1"},
                1,
                "USB serial number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrinterEmulatorMain, HelpListsTheOptions) {
  Program p = Launch({"--help"});
  const std::string text = ReadOutput(p.out, true);
  EXPECT_EQ(Wait(p.pid), 0);
  for (const char* option : {"--address", "--scenario", "--out", "--usb-socket", "--usb-printer", "--usb-lan",
                             "--dashboard-port", "--control-port"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  ::close(p.out);
}

// Device-change events as a window gets them (through the recipient the window layer plugs in).
class RecordingWindow final : public sys::DeviceEventRecipient {
 public:
  // The cast relies on the registrations below asking for DBT_DEVTYP_DEVICEINTERFACE, whose record
  // begins with the common header. The name is converted and stored at once, so the list does not
  // depend on the record after this call.
  void DeliverDeviceEvent(DWORD event, const DEV_BROADCAST_HDR* record) override {
    const auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({event, win32::Utf16ToUtf8(r->dbcc_name)});
  }
  // Looks every 10 ms, up to 3000 times (about 30 seconds), and lets go of the lock while sleeping
  // so that deliveries can get in. After the last look it returns what there is, so a missing
  // event shows as a failed comparison rather than a hang. More than count events may come back.
  std::vector<std::pair<DWORD, std::string>> WaitFor(std::size_t count) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (events.size() >= count) return events;
      }
      ::usleep(10000);
    }
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
  std::mutex mutex;
  std::vector<std::pair<DWORD, std::string>> events;
};

// Asks for the size first and then for the list, which is a row of null-terminated paths closed by
// an empty one. Each step skips a path and its terminator, and the loop ends at the empty string.
// A failure of either call looks the same to the caller as no interface present.
std::vector<std::u16string> PresentInterfaces(const char* cls) {
  GUID guid = sys::GuidOf(cls);
  ULONG size = 0;
  if (CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
    return {};
  std::u16string list(size, u'\0');
  if (CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
      CR_SUCCESS)
    return {};
  std::vector<std::u16string> paths;
  for (std::size_t i = 0; i < list.size() && list[i];) {
    paths.push_back(list.c_str() + i);
    i += paths.back().size() + 1;
  }
  return paths;
}

// Content-Length is taken from the body, so an empty one sends 0. The callers search the returned
// text for the status or for a piece of the JSON answer.
std::string Control(const std::string& address, int port, const std::string& method, const std::string& path,
                    const std::string& body) {
  return emulatortest::RawExchange(address, port,
                                   method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                                       "Content-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body);
}

TEST(PrinterEmulatorMain, AttachedAsAUsbPrinterItsNodeComesAndGoesWithNotifications) {
  const std::string address = emulatortest::TestAddress();
  const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
  int window = 0;
  auto recipient = std::make_shared<RecordingWindow>();
  // The address of the local variable window serves as the window handle: no real window is
  // needed, since the resolver maps that one value to the recipient and others to nothing.
  sys::SetWindowRecipientResolver(
      [&](HANDLE h) -> std::shared_ptr<sys::DeviceEventRecipient> { return h == &window ? recipient : nullptr; });
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = sys::GuidOf(sys::kUsbDeviceInterfaceGuid);
  // Registered before the emulator is launched, so that the arrivals its start causes are not
  // missed.
  std::vector<HDEVNOTIFY> registrations;
  for (int i = 0; i < 5; ++i)
    registrations.push_back(RegisterDeviceNotificationW(
        &window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES));

  Program p = Launch({"--address", address, "--http-port", "-1", "--https-port", "-1", "--usb-socket", socket,
                      "--usb-printer", "C1A234", "--usb-lan", "L5678", "--control-port", "0"});
  ASSERT_GT(p.pid, 0);
  const std::string line = ReadOutput(p.out, false);
  const std::size_t at = line.find("control=http://" + address + ":");
  ASSERT_NE(at, std::string::npos) << line;
  const int controlPort = std::stoi(line.substr(at + 16 + address.size()));

  const std::string printer = "\\\\?\\USB#VID_2B4C&PID_0310#C1A234#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string lan = "\\\\?\\USB#VID_2B4C&PID_0300#L5678#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  std::vector<std::u16string> devices = PresentInterfaces(sys::kUsbDeviceInterfaceGuid);
  EXPECT_EQ(devices, (std::vector<std::u16string>{win32::Utf8ToUtf16(printer), win32::Utf8ToUtf16(lan)}));
  EXPECT_EQ(PresentInterfaces(sys::kUsbPrintInterfaceGuid).size(), 1u);
  EXPECT_EQ(PresentInterfaces(sys::kNetInterfaceGuid).size(), 1u);
  DEVINST node = 0;
  std::u16string id = u"USB\\VID_2B4C&PID_0310\\C1A234";
  ASSERT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  // The hardware ids come as several null-terminated strings in one buffer. The first has 30
  // characters, so with its terminator the second begins at index 31.
  WCHAR ids[256] = {};
  ULONG length = sizeof ids;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_HARDWAREID, nullptr, ids, &length, 0), CR_SUCCESS);
  EXPECT_EQ(std::u16string(ids), u"USB\\VID_2B4C&PID_0310&REV_0100");
  EXPECT_EQ(std::u16string(ids + 31), u"USB\\VID_2B4C&PID_0310");
  EXPECT_EQ(sys::ReadMachineState().usbLan.size(), 1u) << "the USB-LAN driver entry";

  // Five registrations, each with every class: each interface event five times.
  std::vector<std::pair<DWORD, std::string>> expected;
  for (const std::string& path : {printer, lan})
    for (int i = 0; i < 5; ++i) expected.push_back({DBT_DEVICEARRIVAL, path});
  // Four interfaces are present: two of the USB device class, one of the print class and one of
  // the network class. Five registrations for each make 20 events. Only the USB device ones are
  // compared in order; the others are just counted.
  std::vector<std::pair<DWORD, std::string>> arrivals = recipient->WaitFor(20);
  std::vector<std::pair<DWORD, std::string>> usbDevice;
  for (const auto& e : arrivals)
    if (e.second.find("{a5dcbf10") != std::string::npos) usbDevice.push_back(e);
  EXPECT_EQ(usbDevice, expected);

  // Cleared before the fault is set, so that the next 20 events can only be ones that came after
  // the arrivals were taken.
  recipient->Clear();
  EXPECT_NE(Control(address, controlPort, "POST", "/faults", R"({"name":"usbUnplug"})").find("200 OK"),
            std::string::npos);
  const auto removals = recipient->WaitFor(20);
  EXPECT_EQ(removals.size(), 20u);
  for (const auto& e : removals) EXPECT_EQ(e.first, DBT_DEVICEREMOVECOMPLETE);
  // Unplugged, the node is no longer found as present, but a phantom lookup still knows it. The
  // same pair of lookups tells an absent device from one that was not there before.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data)) << "no present USB node";
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_TRUE(sys::ReadMachineState().usbLan.empty()) << "the USB-LAN driver entry went too";

  recipient->Clear();
  Control(address, controlPort, "DELETE", "/faults/usbUnplug", "");
  EXPECT_EQ(recipient->WaitFor(20).size(), 20u) << "replugged";
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p.pid), 0);
  ::close(p.out);
  // Stopping the program has to take the device away just as unplugging does, or later tests would
  // find a printer nobody serves.
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE) << "stopped: phantom";
  for (HDEVNOTIFY r : registrations) UnregisterDeviceNotification(r);
  sys::SetWindowRecipientResolver(nullptr);
}

// "eject": a handle this process holds on the printer's interface vetoes it and the node stays;
// with the handle closed the node goes; set and cleared, "usbUnplug" plugs it in again. Without
// a USB device there is nothing to eject.
TEST(PrinterEmulatorMain, EjectIsVetoedByAnOpenHandleAndOtherwiseRemovesTheNode) {
  const std::string address = emulatortest::TestAddress();
  const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
  Program p = Launch({"--address", address, "--http-port", "-1", "--https-port", "-1", "--usb-socket", socket,
                      "--usb-printer", "EJ1", "--control-port", "0"});
  ASSERT_GT(p.pid, 0);
  const std::string line = ReadOutput(p.out, false);
  const std::size_t at = line.find("control=http://" + address + ":");
  ASSERT_NE(at, std::string::npos) << line;
  const int controlPort = std::stoi(line.substr(at + 16 + address.size()));
  const std::u16string path = u"\\\\?\\USB#VID_2B4C&PID_0310#EJ1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  std::u16string id = u"USB\\VID_2B4C&PID_0310\\EJ1";
  DEVINST node = 0;

  // The handle is opened in the test process while the eject runs in the emulator's, so the veto
  // has to work across processes.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_NE(Control(address, controlPort, "POST", "/eject", "").find(R"("removed": false)"), std::string::npos);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS) << "vetoed: still there";
  CloseHandle(held);
  // The same request as before; only the closed handle differs, which shows that the open handle
  // caused the first refusal.
  EXPECT_NE(Control(address, controlPort, "POST", "/eject", "").find(R"("removed": true)"), std::string::npos);
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
  EXPECT_NE(Control(address, controlPort, "POST", "/eject", "").find("400"), std::string::npos) << "nothing plugged";

  Control(address, controlPort, "POST", "/faults", R"({"name":"usbUnplug"})");
  Control(address, controlPort, "DELETE", "/faults/usbUnplug", "");
  EXPECT_EQ(CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS) << "plugged in again";
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p.pid), 0);
  ::close(p.out);
}

}  // namespace
