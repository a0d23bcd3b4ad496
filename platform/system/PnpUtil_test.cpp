/*
 * Runs pnputil's "/remove-device" on a seeded machine state and checks its output, exit code, the
 * devices left and the journal. The cases run one after another on the same state, and the closing
 * checks look at what they left together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "system/MachineState.h"
#include "system/SystemProgram_testhelper.h"

namespace {

// The interface is recorded even when `present` is false, so a phantom node differs from a plugged
// one by that flag alone.
sys::DeviceRecord UsbDevice(const std::string& id, bool present) {
  sys::DeviceRecord d;
  d.instanceId = id;
  d.classGuid = sys::kUsbClassGuid;
  d.description = "USB Printing Support";
  d.present = present;
  d.interfaces.push_back({sys::kUsbDeviceInterfaceGuid, sys::InterfacePath(id, sys::kUsbDeviceInterfaceGuid)});
  return d;
}

std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

// "/remove-device" takes a node out of the device tree, present or phantom; a present node's
// interfaces go away as a removal.
TEST(PnpUtil, RemoveDeviceTakesTheNodeOutOfTheTree) {
  sys::UpdateMachineState([](sys::MachineState& state) {
    state.devices = {UsbDevice("USB\\VID_2B4C&PID_0310\\SN1", true), UsbDevice("USB\\VID_2B4C&PID_0310\\SN2", false)};
  });
  // The first id is typed in lower case but seeded in upper case, so matching must ignore case.
  // SN3 was not seeded and must fail.
  struct Case {
    const char* id;
    int exitCode;
    const char* text;
  } cases[] = {
      {"usb\\vid_2b4c&pid_0310\\sn1", 0, "Device removed successfully."},
      {"USB\\VID_2B4C&PID_0310\\SN2", 0, "Device removed successfully."},
      {"USB\\VID_2B4C&PID_0310\\SN3", 1, "Failed to remove device: The device instance does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const sys::ProgramRun run = sys::RunSystemProgram(u"pnputil.exe", std::string("/remove-device '") + c.id + "'");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    EXPECT_LE(Count(run.output, "successfully"), 1u);
  }
  EXPECT_TRUE(sys::ReadMachineState().devices.empty());
  const std::vector<std::string> journal = sys::ReadJournal();
  const std::string removal = "device removal " + std::string(sys::kUsbDeviceInterfaceGuid) + " " +
                              sys::InterfacePath("USB\\VID_2B4C&PID_0310\\SN1", sys::kUsbDeviceInterfaceGuid);
  // Exactly one line is expected, with the path spelled as seeded, not as typed.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), removal), 1);
}
