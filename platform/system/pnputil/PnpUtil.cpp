// The system's PnP utility as far as the driver runs it, over the machine's device state:
//   pnputil /enable-device <instance id>
//   pnputil /enum-devices /disconnected
//   pnputil /enum-devices /problem [/ids]
//   pnputil /remove-device <instance id>            removes a device node (present or phantom)
//                                                    with its children
//   pnputil -a <inf> | /add-driver <inf>             adds a driver package to the driver store
//   pnputil -d <oemN.inf> | /delete-driver <oemN.inf>  deletes one, refused while a printer
//                                                      driver installed from it remains
//   pnputil -f -d <oemN.inf> | /delete-driver <oemN.inf> /force   deletes it all the same
// It prints what the real utility prints for those cases in the words callers look for, and
// records each command in the journal.
#include <cstdio>
#include <string>
#include <vector>

#include "system/DriverPackage.h"
#include "system/MachineState.h"
#include "system/cfgmgr32.h"
#include "win32/WideText.h"

namespace {

// Carries out one command per run: main picks a handler from the number of arguments and the
// leading words, and the handler's return value becomes the exit code. The device commands work on
// the machine state, directly for enabling and listing and through the configuration manager calls
// for removal, while the driver commands hand over to the package functions. Each recognised
// command is journalled even when it then fails; a usage error is not. Listing has no handler of
// its own: it is the tail of main, reached once the other forms have been ruled out.
void PrintDevice(const sys::DeviceRecord& d, bool ids) {
  std::printf("Instance ID:                %s\n", d.instanceId.c_str());
  std::printf("Device Description:         %s\n", d.description.c_str());
  std::printf("Class GUID:                 %s\n", d.classGuid.c_str());
  // Disconnected is tested first, so a record with both flags set prints "Disconnected" and not
  // "Problem".
  std::printf("Status:                     %s\n",
              d.disconnected ? "Disconnected" : (d.problem ? "Problem" : "Started"));
  // The first ID shares the line with the label and the others are aligned under it. The emptiness
  // test also guards the access to element 0.
  if (ids && !d.hardwareIds.empty()) {
    std::printf("Hardware IDs:               %s\n", d.hardwareIds[0].c_str());
    for (std::size_t i = 1; i < d.hardwareIds.size(); ++i)
      std::printf("                            %s\n", d.hardwareIds[i].c_str());
  }
  std::printf("\n");
}

// The result is decided inside the state update and reported after it, so the lambda leaves it in
// `outcome`, captured by reference. A device that is already enabled counts as success (0); a
// disconnected or unknown one gives 1.
int EnableDevice(const std::string& id) {
  // This value survives only when no record matches the ID.
  std::string outcome = "missing";
  sys::UpdateMachineState([&](sys::MachineState& state) {
    for (sys::DeviceRecord& d : state.devices) {
      if (!sys::EqualNoCase(d.instanceId, id)) continue;
      // Tested before the enabled flag, so a device that is not there is reported as such and its
      // record stays unchanged.
      if (d.disconnected || !d.present) {
        outcome = "disconnected";
      } else if (d.enabled && !d.problem) {
        outcome = "enabled";
      } else {
        // Also reached by a device that is enabled but has a problem: enabled = true with problem
        // = true ends as "done" with the problem cleared.
        outcome = "done";
        d.enabled = true;
        d.problem = false;
      }
      break;
    }
    // Runs for "enabled" too, so repeating the command still sets the status of an adapter waiting
    // on pnputil. There is no break: each adapter record with this device ID and that `upOn` value
    // is changed.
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

// Removes the node, present or phantom, with its children from the machine's devices.
int RemoveDevice(const std::string& id) {
  sys::AppendJournal("pnputil /remove-device " + id);
  std::printf("Microsoft PnP Utility\n\nRemoving device:            %s\n", id.c_str());
  // A named local is needed because the locate call takes a pointer to writable text.
  std::u16string wide = win32::Utf8ToUtf16(id);
  DEVINST node = 0;
  // The phantom flag lets the lookup find a node whose device is not present; a normal lookup
  // would miss it.
  CONFIGRET cr = CM_Locate_DevNodeW(&node, wide.data(), CM_LOCATE_DEVNODE_PHANTOM);
  // Runs only with a located node. Sharing `cr` lets the code below report a failure of either
  // step.
  if (cr == CR_SUCCESS) cr = CM_Uninstall_DevNode(node, 0);
  if (cr == CR_SUCCESS) {
    std::printf("Device removed successfully.\n");
    return 0;
  }
  if (cr == CR_NO_SUCH_DEVNODE || cr == CR_INVALID_DEVNODE) {
    std::printf("Failed to remove device: The device instance does not exist in the hardware tree.\n");
  } else {
    std::printf("Failed to remove device: The device could not be removed (configuration manager error %u).\n",
                static_cast<unsigned>(cr));
  }
  return 1;
}

// Cuts after the last separator of either kind: in "C:\drv\a.inf" that is index 6, so the result
// starts at 7, "a.inf". A path without a separator comes back whole.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The exit code is the Win32 error of the failure, as the utility's is.
int AddDriver(const std::string& inf) {
  sys::AppendJournal("pnputil /add-driver " + inf);
  std::printf("Microsoft PnP Utility\n\nAdding driver package:  %s\n", BaseName(inf).c_str());
  sys::AddedPackage added;
  std::string message;
  // The full path goes to the store; only the heading above shortens it. `message` is printed on
  // failure, `added` is read on success.
  const std::uint32_t e = sys::AddDriverPackage(win32::Utf8ToUtf16(inf), added, message);
  if (e) {
    std::printf("Failed to add driver package: %s\n\nTotal driver packages:  1\nAdded driver packages:  0\n",
                message.c_str());
    return static_cast<int>(e);
  }
  // A package that was already in the store also ends here, with a note after the first sentence
  // and exit code 0.
  std::printf(
      "Driver package added successfully.%s\nPublished Name:         %s\n\n"
      "Total driver packages:  1\nAdded driver packages:  1\n",
      added.alreadyPresent ? " (Already exists in the system)" : "", win32::Utf16ToUtf8(added.publishedName).c_str());
  return 0;
}

// Both spellings of the command arrive here, so the journal has one form: "-f -d oem3.inf" is
// recorded as "pnputil /delete-driver oem3.inf /force".
int DeleteDriver(const std::string& name, bool force) {
  sys::AppendJournal("pnputil /delete-driver " + name + (force ? " /force" : ""));
  std::printf("Microsoft PnP Utility\n\n");
  std::string message;
  if (const std::uint32_t e = sys::DeleteDriverPackage(win32::Utf8ToUtf16(name), force, message)) {
    std::printf("Failed to delete driver package: %s\n", message.c_str());
    return static_cast<int>(e);
  }
  std::printf("Driver package deleted successfully.\n");
  return 0;
}

// The default status 87 is ERROR_INVALID_PARAMETER; only the help request passes 0.
int Usage(int status = 87) {
  std::printf(
      "Microsoft PnP Utility\n\nUsage: pnputil /enable-device <instance id>\n"
      "       pnputil /remove-device <instance id>\n"
      "       pnputil /enum-devices [/disconnected | /problem] [/ids]\n"
      "       pnputil /add-driver <inf> | -a <inf>\n"
      "       pnputil /delete-driver <oem#.inf> [/force] | [-f] -d <oem#.inf>\n");
  return status;
}

}  // namespace

// Each form needs its exact argument count. "/enable-device" without an ID matches none of the
// tests, reaches the /enum-devices check and ends in Usage with 87.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?")) return Usage(0);
  if (args.size() == 2 && sys::EqualNoCase(args[0], "/enable-device")) return EnableDevice(args[1]);
  if (args.size() == 2 && sys::EqualNoCase(args[0], "/remove-device")) return RemoveDevice(args[1]);
  if (args.size() == 2 && (sys::EqualNoCase(args[0], "-a") || sys::EqualNoCase(args[0], "/add-driver")))
    return AddDriver(args[1]);
  if (args.size() == 2 && (sys::EqualNoCase(args[0], "-d") || sys::EqualNoCase(args[0], "/delete-driver")))
    return DeleteDriver(args[1], false);
  // The order is fixed: -f is accepted only before -d, and /force only after the name.
  if (args.size() == 3 && sys::EqualNoCase(args[0], "-f") && sys::EqualNoCase(args[1], "-d"))
    return DeleteDriver(args[2], true);
  if (args.size() == 3 && sys::EqualNoCase(args[0], "/delete-driver") && sys::EqualNoCase(args[2], "/force"))
    return DeleteDriver(args[1], true);
  // The empty test must come first, as it protects args[0].
  if (args.empty() || !sys::EqualNoCase(args[0], "/enum-devices")) return Usage();
  // The options may come in any order and may be repeated, since each only sets a flag.
  bool disconnected = false, problem = false, ids = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (sys::EqualNoCase(args[i], "/disconnected")) {
      disconnected = true;
    } else if (sys::EqualNoCase(args[i], "/problem")) {
      problem = true;
    } else if (sys::EqualNoCase(args[i], "/ids")) {
      ids = true;
    } else {
      // Leaves before the journal entry and the heading, so a command with an unknown option lists
      // and records nothing.
      return Usage();
    }
  }
  // The listing is recorded with its arguments as typed, unlike the driver commands, whose entries
  // use one spelling.
  std::string line = "pnputil";
  for (const std::string& a : args) line += " " + a;
  sys::AppendJournal(line);
  std::printf("Microsoft PnP Utility\n\n");
  int listed = 0;
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    // The filters add up: with both options given, a device must be disconnected and have a
    // problem to be listed. With neither, all devices are.
    if (disconnected && !d.disconnected) continue;
    if (problem && !d.problem) continue;
    PrintDevice(d, ids);
    ++listed;
  }
  // Also printed when devices exist but the filters dropped them; the exit code is still 0.
  if (listed == 0) std::printf("No devices were found on the system.\n");
  return 0;
}
