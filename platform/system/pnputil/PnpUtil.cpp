// The system's PnP utility as far as the driver runs it, over the machine's device state:
//   pnputil /enable-device <instance id>
//   pnputil /enum-devices /disconnected
//   pnputil /enum-devices /problem [/ids]
// It prints what the real utility prints for those cases in the words callers look for, and
// records each command in the journal.
#include <cstdio>
#include <string>
#include <vector>

#include "system/MachineState.h"

namespace {

void PrintDevice(const sys::DeviceRecord& d, bool ids) {
  std::printf("Instance ID:                %s\n", d.instanceId.c_str());
  std::printf("Device Description:         %s\n", d.description.c_str());
  std::printf("Class GUID:                 %s\n", d.classGuid.c_str());
  std::printf("Status:                     %s\n",
              d.disconnected ? "Disconnected" : (d.problem ? "Problem" : "Started"));
  if (ids && !d.hardwareIds.empty()) {
    std::printf("Hardware IDs:               %s\n", d.hardwareIds[0].c_str());
    for (std::size_t i = 1; i < d.hardwareIds.size(); ++i)
      std::printf("                            %s\n", d.hardwareIds[i].c_str());
  }
  std::printf("\n");
}

int EnableDevice(const std::string& id) {
  std::string outcome = "missing";
  sys::UpdateMachineState([&](sys::MachineState& state) {
    for (sys::DeviceRecord& d : state.devices) {
      if (!sys::EqualNoCase(d.instanceId, id)) continue;
      if (d.disconnected || !d.present) {
        outcome = "disconnected";
      } else if (d.enabled && !d.problem) {
        outcome = "enabled";
      } else {
        outcome = "done";
        d.enabled = true;
        d.problem = false;
      }
      break;
    }
    if (outcome == "done" || outcome == "enabled")
      for (sys::NetAdapterRecord& a : state.adapters)
        if (sys::EqualNoCase(a.pnpDeviceId, id) && a.upOn == "pnputil") a.status = 1;
  });
  sys::AppendJournal("pnputil /enable-device " + id);
  std::printf("Microsoft PnP Utility\n\nEnabling device:            %s\n", id.c_str());
  if (outcome == "done") {
    std::printf("Device enabled successfully.\n");
    return 0;
  }
  if (outcome == "enabled") {
    std::printf("Device is already enabled.\n");
    return 0;
  }
  if (outcome == "disconnected") {
    std::printf("Failed to enable device: the device is not connected.\n");
    return 1;
  }
  std::printf("Failed to enable device: no such device instance.\n");
  return 1;
}

int Usage(int status = 87) {
  std::printf(
      "Microsoft PnP Utility\n\nUsage: pnputil /enable-device <instance id>\n"
      "       pnputil /enum-devices [/disconnected | /problem] [/ids]\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?")) return Usage(0);
  if (args.size() == 2 && sys::EqualNoCase(args[0], "/enable-device")) return EnableDevice(args[1]);
  if (args.empty() || !sys::EqualNoCase(args[0], "/enum-devices")) return Usage();
  bool disconnected = false, problem = false, ids = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (sys::EqualNoCase(args[i], "/disconnected")) {
      disconnected = true;
    } else if (sys::EqualNoCase(args[i], "/problem")) {
      problem = true;
    } else if (sys::EqualNoCase(args[i], "/ids")) {
      ids = true;
    } else {
      return Usage();
    }
  }
  std::string line = "pnputil";
  for (const std::string& a : args) line += " " + a;
  sys::AppendJournal(line);
  std::printf("Microsoft PnP Utility\n\n");
  int listed = 0;
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if (disconnected && !d.disconnected) continue;
    if (problem && !d.problem) continue;
    PrintDevice(d, ids);
    ++listed;
  }
  if (listed == 0) std::printf("No devices were found on the system.\n");
  return 0;
}
