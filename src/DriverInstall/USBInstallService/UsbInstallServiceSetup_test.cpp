// The USB install service's installation from a copy of the built medium through the service
// control manager: an existing service left alone, the processor folder, an existing program
// kept, the triggers read back byte for byte, and a stopped service started by the arrival of one
// of the maker's devices.
#include "UsbInstallServiceSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Medium_testhelper.h"
#include "TestPrinter_testhelper.h"
#include "system/DeviceText.h"
#include "system/FakeDevices.h"
#include "system/MachineState.h"
#include "system/winsvc.h"
#include "testsupport/TestRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

namespace usbinstallservicetest {

namespace fs = std::filesystem;
using mediumtest::JournalLinesWith;
using mediumtest::ServiceState;

// The full path that the installer builds from the system folder, "\Drivers\" and the program's
// name. It is both the place of the copy and the expected ImagePath.
constexpr char16_t kTarget[] = u"C:\\Windows\\system32\\Drivers\\vlq07USBInstallSvc.exe";

// The journal lines of a creation; an empty list shows that the installer gave up before the
// service was made.
std::vector<std::string> Created() { return JournalLinesWith("service OrvantaUSBInstall created"); }

// Keeps the service control manager open for the life of the object, so that a test that leaves
// early through an ASSERT still closes it.
struct Manager {
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ~Manager() { CloseServiceHandle(h); }
};

// The service made by hand, as an earlier installation left it.
void CreateByHand(const std::u16string& program, bool start) {
  Manager m;
  // Demand start and another display name set this service apart from one that the installer would
  // create.
  SC_HANDLE service = CreateServiceW(m.h, kUsbInstallServiceName, u"by hand", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(service, nullptr) << GetLastError();
  if (start) {
    EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  }
  CloseServiceHandle(service);
}

TEST(UsbInstallServiceSetup, HardwareIdsOfTheTriggers) {
  EXPECT_EQ(GetUsbHardwareIds(), (std::vector<std::u16string>{u"USB\\VID_2B4C&PID_0300", u"USB\\VID_2B4C&PID_0301",
                                                              u"USB\\VID_2B4C&PID_0302", u"USB\\VID_2B4C&PID_0303",
                                                              u"USB\\VID_2B4C&PID_0304"}));
  // The printing interface is the USB device's own: its ids are "USB\" ones too.
  EXPECT_EQ(GetUsbPrintHardwareIds(),
            (std::vector<std::u16string>{u"USB\\VID_2B4C&PID_0310", u"USB\\VID_2B4C&PID_0401",
                                         u"USB\\VID_2B4C&PID_0402", u"USB\\VID_2B4C&PID_0403"}));
}

TEST(UsbInstallServiceSetup, AnExistingServiceIsLeftAsItIs) {
  mediumtest::ServicesStopper stopper;
  mediumtest::WorkingFolder cwd(mediumtest::LayOutMedium());
  const std::u16string standIn = win32::Utf8ToUtf16(VLQ07_INSTALL_SERVICE_STANDIN);
  struct Case {
    const char* what;
    std::u16string program;
    bool running;
  };
  // The last case names a program that does not exist, which shows that the service's presence
  // alone decides and its program is not looked at.
  const Case cases[] = {
      {"running", standIn, true},
      {"stopped", standIn, false},
      {"without its program", u"C:\\gone\\vlq07USBInstallSvc.exe", false},
  };
  for (const Case& c : cases) {
    // The journal keeps the lines of the earlier cases, so the starts are counted against this
    // number. The running case adds one, from CreateByHand, and the others add none.
    const std::size_t startsBefore = JournalLinesWith("service OrvantaUSBInstall started").size();
    CreateByHand(c.program, c.running);
    // Taken after CreateByHand and before the installer, so that any change of state between the
    // two readings is the installer's doing.
    const DWORD before = ServiceState(kUsbInstallServiceName);
    InstallUsbInstallService();
    EXPECT_EQ(ServiceState(kUsbInstallServiceName), before) << c.what;
    EXPECT_FALSE(mediumtest::Exists(kTarget)) << c.what << ": nothing copied";
    EXPECT_TRUE(JournalLinesWith("service OrvantaUSBInstall triggers").empty()) << c.what;
    EXPECT_EQ(JournalLinesWith("service OrvantaUSBInstall started").size(), startsBefore + (c.running ? 1 : 0))
        << c.what << ": started by hand only";
    // The service is stopped before it is deleted, because Windows only marks a service for
    // deletion until it has stopped and its handles are closed. The next case creates one under
    // the same name.
    sys::StopRunningServices();
    Manager m;
    SC_HANDLE service = OpenServiceW(m.h, kUsbInstallServiceName, SERVICE_ALL_ACCESS);
    ASSERT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
  }
}

TEST(UsbInstallServiceSetup, TheProcessorFolderAndAnExistingProgram) {
  mediumtest::ServicesStopper stopper;
  // A 32-bit machine takes the program from "i386" (the medium's "AMD64" has none here).
  sys::SetProcessorArchitecture("x86");
  {
    // With these arguments only "i386" holds the program, so a success shows that this folder was
    // chosen.
    mediumtest::WorkingFolder cwd(mediumtest::LayOutMedium(false, true));
    InstallUsbInstallService();
  }
  // The working folder has been left by now. The service does not need the medium any more, since
  // it runs from the copy in the driver folder.
  EXPECT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  EXPECT_EQ(fs::file_size(mediumtest::Host(kTarget)), fs::file_size(VLQ07_INSTALL_SERVICE_STANDIN));
}

TEST(UsbInstallServiceSetup, AnExistingProgramIsNotReplacedAndNoProgramInstallsNothing) {
  mediumtest::ServicesStopper stopper;
  {
    // Every other processor takes "amd64": a medium with only "i386" installs nothing.
    mediumtest::WorkingFolder cwd(mediumtest::LayOutMedium(false, true));
    // The program is looked for in "amd64" only. There is no second try with "i386", so nothing is
    // copied or created.
    InstallUsbInstallService();
    EXPECT_TRUE(Created().empty());
  }
  {
    // No network folder in the working folder: nothing.
    mediumtest::WorkingFolder cwd(testsupport::MakeTempFolder("nomedium"));
    InstallUsbInstallService();
    EXPECT_TRUE(Created().empty());
  }
  // The program in the driver folder stays; the medium's (not a program here) is not copied.
  const std::string medium = mediumtest::LayOutMedium(false);
  // This text file passes the installer's check that the program exists. Were it copied over the
  // real one, the service could not run and the size below would be 13 bytes. The folder is
  // written "AMD64" while the installer asks for "amd64"; letter case does not count in Windows
  // paths.
  mediumtest::WriteFile(win32::Utf8ToUtf16(medium) + u"\\network\\AMD64\\vlq07USBInstallSvc.exe", "not a program");
  // copy_file does not make missing folders, so the driver folder has to be created first.
  fs::create_directories(fs::path(mediumtest::Host(kTarget)).parent_path());
  fs::copy_file(VLQ07_INSTALL_SERVICE_STANDIN, mediumtest::Host(kTarget));
  mediumtest::WorkingFolder cwd(medium);
  InstallUsbInstallService();
  // The service is still created, once: an existing program skips the copy but not the steps after
  // it.
  EXPECT_EQ(Created().size(), 1u);
  EXPECT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  EXPECT_EQ(fs::file_size(mediumtest::Host(kTarget)), fs::file_size(VLQ07_INSTALL_SERVICE_STANDIN));
}

TEST(UsbInstallServiceSetup, TheServiceItsTriggersAndTheirStart) {
  mediumtest::ServicesStopper stopper;
  {
    mediumtest::WorkingFolder cwd(mediumtest::LayOutMedium());
    InstallUsbInstallService();
  }
  ASSERT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  EXPECT_EQ(JournalLinesWith("install service stand-in").size(), 1u);
  Manager m;
  SC_HANDLE service = OpenServiceW(m.h, kUsbInstallServiceName, SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);

  // The record: automatic start, LocalSystem, the program in the driver folder.
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\OrvantaUSBInstall", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  // RegQueryValueExW takes the buffer's size in this variable and overwrites it with the size of
  // the data.
  DWORD start = 0, size = sizeof start;
  RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&start), &size);
  EXPECT_EQ(start, SERVICE_AUTO_START);
  WCHAR text[MAX_PATH] = {};
  // The size has to be set again before each query. After "Start" it is 4, which would be too
  // small for any of the texts.
  size = sizeof text;
  RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  EXPECT_EQ(std::u16string(text), kTarget);
  size = sizeof text;
  RegQueryValueExW(key, u"ObjectName", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  EXPECT_EQ(std::u16string(text), u"LocalSystem");
  size = sizeof text;
  RegQueryValueExW(key, u"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  EXPECT_EQ(std::u16string(text), u"Orvanta USB Install Service");
  RegCloseKey(key);

  // The triggers, byte for byte.
  DWORD needed = 0;
  // The first call has no buffer and must fail; it is made to learn the size that the second call
  // needs.
  EXPECT_FALSE(QueryServiceConfig2W(service, SERVICE_CONFIG_TRIGGER_INFO, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_TRIGGER_INFO, buffer.data(), needed, &needed));
  // The trigger array, the GUIDs and the id texts lie in the same buffer and are reached by
  // pointers into it, so `buffer` has to stay alive and unchanged while `info` is used.
  const auto* info = reinterpret_cast<const SERVICE_TRIGGER_INFO*>(buffer.data());
  ASSERT_EQ(info->cTriggers, 2u);
  const char* subtypes[] = {sys::kUsbPrintInterfaceGuid, sys::kUsbDeviceInterfaceGuid};
  // The order has to be that of SetServiceTriggers: the printing interface first, the USB device
  // interface second.
  const std::vector<std::u16string> ids[] = {GetUsbPrintHardwareIds(), GetUsbHardwareIds()};
  for (int t = 0; t < 2; ++t) {
    const SERVICE_TRIGGER& trigger = info->pTriggers[t];
    EXPECT_EQ(trigger.dwTriggerType, SERVICE_TRIGGER_TYPE_DEVICE_INTERFACE_ARRIVAL);
    EXPECT_EQ(trigger.dwAction, SERVICE_TRIGGER_ACTION_SERVICE_START);
    EXPECT_TRUE(IsEqualGUID(*trigger.pTriggerSubtype, sys::GuidOf(subtypes[t]))) << t;
    // This must stop the test on a mismatch, because the loop below indexes pDataItems by the
    // length of the expected list.
    ASSERT_EQ(trigger.cDataItems, ids[t].size());
    for (std::size_t i = 0; i < ids[t].size(); ++i) {
      const SERVICE_TRIGGER_SPECIFIC_DATA_ITEM& item = trigger.pDataItems[i];
      EXPECT_EQ(item.dwDataType, SERVICE_TRIGGER_DATA_TYPE_STRING);
      ASSERT_EQ(item.cbData, 44u) << "21 characters and the terminator";
      // The 22 characters read include the terminator, so the expected text needs one appended to
      // be equal.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(item.pData), 22), ids[t][i] + u'\0');
    }
  }

  // Stopped, the service starts when one of the maker's devices arrives on a trigger's interface
  // class; another vendor's device, or the maker's on another class, does not start it.
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  // ControlService can return while the service is still stopping, so the state is polled until it
  // is SERVICE_STOPPED. A device that arrived earlier would not find a stopped service.
  ASSERT_TRUE(testsupport::Eventually([] { return ServiceState(kUsbInstallServiceName) == SERVICE_STOPPED; }));
  // This device offers both trigger interfaces, so only its hardware id can keep the service from
  // starting.
  sys::PlugFakeDevice(sys::FakeUsbNode("USB\\VID_1234&PID_0310\\OTHER1", {"USB\\VID_1234&PID_0310"}, "Other printer",
                                       {sys::kUsbDeviceInterfaceGuid, sys::kUsbPrintInterfaceGuid}));
  // Here the id is one that a trigger names, and only the network interface class keeps the
  // service from starting.
  sys::PlugFakeDevice(sys::FakeUsbNode("USB\\VID_2B4C&PID_0300\\LAN1", {"USB\\VID_2B4C&PID_0300"}, "Wrong class",
                                       {sys::kNetInterfaceGuid}));
  EXPECT_EQ(ServiceState(kUsbInstallServiceName), SERVICE_STOPPED);
  // The journal would also show a start that had already ended again, which the state alone would
  // miss.
  EXPECT_TRUE(JournalLinesWith("triggered by").empty());

  struct Arrival {
    const char* instanceId;
    std::vector<std::string> hardwareIds;
    const char* interfaceClass;
  };
  // The first device lists an id with a revision before the plain one, so a match on any of its
  // ids has to do. The second gives its id in small letters, so letter case must not count.
  const Arrival arrivals[] = {
      {"USB\\VID_2B4C&PID_0310\\SN1",
       {"USB\\VID_2B4C&PID_0310&REV_0100", "USB\\VID_2B4C&PID_0310"},
       sys::kUsbPrintInterfaceGuid},
      {"USB\\VID_2B4C&PID_0302\\LAN2", {"usb\\vid_2b4c&pid_0302"}, sys::kUsbDeviceInterfaceGuid},
  };
  for (const Arrival& a : arrivals) {
    sys::PlugFakeDevice(sys::FakeUsbNode(a.instanceId, a.hardwareIds, "Orvanta", {a.interfaceClass}));
    EXPECT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName)) << a.instanceId;
    // The line names the interface path of this very device, so each arrival has to account for
    // its own start exactly once.
    EXPECT_EQ(JournalLinesWith(std::string("service OrvantaUSBInstall triggered by ") +
                               sys::InterfacePath(a.instanceId, a.interfaceClass))
                  .size(),
              1u)
        << a.instanceId;
    // The service is stopped again after each arrival, so that the next device finds it stopped
    // and the start can be put down to that device.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(testsupport::Eventually([] { return ServiceState(kUsbInstallServiceName) == SERVICE_STOPPED; }));
  }
  // One run from the installation and one for each of the two arrivals make three; the two devices
  // that do not match have added none.
  EXPECT_EQ(JournalLinesWith("install service stand-in").size(), 3u);
  CloseServiceHandle(service);
}

TEST(UsbInstallServiceSetup, TheEmulatorAttachedOverUsbStartsTheStoppedService) {
  mediumtest::ServicesStopper stopper;
  {
    mediumtest::WorkingFolder cwd(mediumtest::LayOutMedium());
    InstallUsbInstallService();
  }
  ASSERT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  Manager m;
  SC_HANDLE service = OpenServiceW(m.h, kUsbInstallServiceName, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  // The installation has already started the service. It has to be stopped first, or its running
  // would say nothing about the trigger.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(testsupport::Eventually([] { return ServiceState(kUsbInstallServiceName) == SERVICE_STOPPED; }));
  CloseServiceHandle(service);

  // The printer's printing-class node arrives with its USB printing interface.
  emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(testsupport::MakeTempFolder("usb") + "/printer");
  // The serial is fixed because it becomes part of the interface path that the journal line is
  // checked for.
  options.usbPrinterSerial = "EMU0310";
  emulatortest::TestPrinter printer(options);
  EXPECT_TRUE(mediumtest::ServiceComesToRun(kUsbInstallServiceName));
  // In an interface path the backslashes of "USB\VID_2B4C&PID_0310\EMU0310" are written as "#".
  // The expected text stops before the interface class that follows.
  EXPECT_EQ(JournalLinesWith("service OrvantaUSBInstall triggered by \\\\?\\USB#VID_2B4C&PID_0310#EMU0310#").size(),
            1u);
  printer.Stop();
}

}  // namespace usbinstallservicetest
