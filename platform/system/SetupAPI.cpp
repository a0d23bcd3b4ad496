/*
 * Serves device information sets from the machine state. A set is a handle to a DeviceList holding
 * copies of the device records, taken when the set is made or when an interface is opened into it.
 * Callers get plain numbers back, a device index in DevInst and a one-based interface position in
 * Reserved, and later calls check those against the same set. Queries read the copies, while the
 * class installer changes the machine itself, so an existing set does not show the change. A
 * property change takes two calls in order: store the parameters on the device, then run the
 * installer.
 */
#include "system/SetupAPI.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "system/DeviceText.h"
#include "system/MachineState.h"
#include "system/cfgmgr32.h"
#include "win32/Handle.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

using sys::GuidOf;
using sys::GuidText;

// A device as the set saw it, with the change request that SetupDiSetClassInstallParamsW leaves
// for SetupDiCallClassInstaller.
struct ListedDevice {
  sys::DeviceRecord record;
  // Stays true once set, so the installer can be run again with the same stored change.
  bool paramsSet = false;
  DWORD stateChange = 0;
};

struct OpenedInterface {
  // An index and not a pointer, because adding a device may move the vector's elements.
  std::size_t device;  // index in the list's devices
  std::string path;
};

// Both vectors only grow, so the indexes and positions given to callers stay valid for the life of
// the set.
class DeviceList final : public win32::KernelObject {
 public:
  GUID classGuid{};
  std::vector<ListedDevice> devices;
  std::vector<OpenedInterface> interfaces;
};

// The enumerator of an instance id: the text up to its first backslash.
bool HasEnumerator(const std::string& instanceId, const std::string& enumerator) {
  // Without a backslash find gives npos and the whole id is compared. "USB\VID_2B4C\S1" has the
  // enumerator "USB", matched in any letter case.
  const std::size_t slash = instanceId.find('\\');
  return sys::EqualNoCase(instanceId.substr(0, slash), enumerator);
}

// The caller has checked index and cbSize. A record without a class of its own reports the class
// the set was made for.
void FillDeviceData(DeviceList& list, std::size_t index, PSP_DEVINFO_DATA data) {
  const std::string& cls = list.devices[index].record.classGuid;
  data->ClassGuid = cls.empty() ? list.classGuid : GuidOf(cls);
  // This number is a position in this set. It means nothing in another set, and it is not the node
  // number that the CM_ functions use.
  data->DevInst = static_cast<DEVINST>(index);
  data->Reserved = 0;
}

// Copies a property of `size` bytes, with Windows' size answers.
BOOL AnswerProperty(const void* bytes, DWORD size, DWORD type, PDWORD typeOut, BYTE* buffer, DWORD bufferSize,
                    PDWORD required) {
  // Size and type are reported before the buffer is checked, which lets a call without a buffer
  // serve as a size query.
  if (required) *required = size;
  if (typeOut) *typeOut = type;
  if (!buffer || bufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, bytes, size);
  return TRUE;
}

// The shared pointer keeps the list alive for the rest of a call, even if the handle is closed
// meanwhile.
std::shared_ptr<DeviceList> ListOf(HDEVINFO set) { return win32::ReferenceHandleAs<DeviceList>(set); }

// Turns the caller's DevInst back into the set's entry, or sets the error and returns null. The
// pointer leads into the vector, so it must not be kept across an insertion.
ListedDevice* DeviceOf(DeviceList& list, PSP_DEVINFO_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst >= list.devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &list.devices[data->DevInst];
}

}  // namespace

// Each filter drops records that fail it, and the rest are copied. A set that ends up empty is
// still a success; the caller notices when enumerating.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND, DWORD Flags) {
  // No class is acceptable only when all classes are asked for.
  if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_shared<DeviceList>();
  if (ClassGuid) list->classGuid = *ClassGuid;
  const std::string wanted = ClassGuid ? GuidText(*ClassGuid) : "";
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if ((Flags & DIGCF_PRESENT) && !d.present) continue;
    // With DIGCF_ALLCLASSES a given class does not filter, but it stays in the set as the fallback
    // for records without one.
    if (ClassGuid && !(Flags & DIGCF_ALLCLASSES) && !sys::EqualNoCase(d.classGuid, wanted)) continue;
    if (Enumerator && *Enumerator && !HasEnumerator(d.instanceId, win32::Utf16ToUtf8(Enumerator))) continue;
    list->devices.push_back({d});
  }
  HANDLE h = win32::InsertHandle(list);
  // Callers of these functions test for INVALID_HANDLE_VALUE, so a null handle is translated.
  return h ? h : INVALID_HANDLE_VALUE;
}

HDEVINFO SetupDiGetClassDevsExW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, LPCWSTR MachineName, PVOID) {
  // Adding to an existing set and asking another machine are refused; an empty machine name counts
  // as the local one.
  if (DeviceInfoSet || (MachineName && *MachineName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}

// The set starts empty and gains devices through SetupDiOpenDeviceInterfaceW. The class serves as
// the fallback in FillDeviceData.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND) {
  auto list = std::make_shared<DeviceList>();
  if (ClassGuid) list->classGuid = *ClassGuid;
  HANDLE h = win32::InsertHandle(list);
  return h ? h : INVALID_HANDLE_VALUE;
}

// Finds the path among the interfaces of all devices, present or not, and adds the interface to
// the set, with its device if that is not there yet. When nothing matches, the set is unchanged.
BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO DeviceInfoSet, LPCWSTR DevicePath, DWORD,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  if (!DevicePath || (DeviceInterfaceData && DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = win32::Utf16ToUtf8(DevicePath);
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    for (const sys::DeviceInterface& i : d.interfaces) {
      if (!sys::EqualNoCase(i.path, path)) continue;
      // Starting at the size means "not in the set". With two devices and no match, index is 2,
      // which is just where push_back puts the new one.
      std::size_t index = list->devices.size();
      for (std::size_t k = 0; k < list->devices.size(); ++k)
        if (sys::EqualNoCase(list->devices[k].record.instanceId, d.instanceId)) index = k;
      if (index == list->devices.size()) list->devices.push_back({d});
      // Opening the same path again adds another entry but does not repeat the device.
      list->interfaces.push_back({index, i.path});
      if (DeviceInterfaceData) {
        DeviceInterfaceData->InterfaceClassGuid = GuidOf(i.classGuid);
        DeviceInterfaceData->Flags = d.present ? SPINT_ACTIVE : 0;
        // Read after the insertion, so it is one-based: the first interface gets 1, which leaves 0
        // to mean that the structure was not filled by an open.
        DeviceInterfaceData->Reserved = list->interfaces.size();
      }
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
  return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  // Reserved must lie between 1 and the number of opened interfaces, or the lookup below would
  // leave the vector.
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      DeviceInterfaceData->Reserved == 0 || DeviceInterfaceData->Reserved > list->interfaces.size() ||
      (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const OpenedInterface& opened = list->interfaces[DeviceInterfaceData->Reserved - 1];
  // Filled before the size checks, so a mere size query already identifies the device.
  if (DeviceInfoData) FillDeviceData(*list, opened.device, DeviceInfoData);
  const std::u16string path = win32::Utf8ToUtf16(opened.path);
  // Counts the bytes before the path plus the path with its terminator; a path of 10 characters
  // adds 22 bytes.
  const DWORD size =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  if (RequiredSize) *RequiredSize = size;
  if (!DeviceInterfaceDetailData) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize must be the size of the fixed structure, not of the whole buffer, whose length comes in
  // the separate argument.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (DeviceInterfaceDetailDataSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, LPWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  const std::u16string id = win32::Utf8ToUtf16(device->record.instanceId);
  // Counted in characters with the terminator, not in bytes: an id of 5 characters needs 6.
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(id.size() + 1);
  if (!DeviceInstanceId || DeviceInstanceIdSize < id.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(DeviceInstanceId, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

// Picks the text and its registry type, then leaves the size handling to AnswerProperty. Sizes are
// in bytes here.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  std::u16string value;
  DWORD type = 1;  // REG_SZ
  if (Property == SPDRP_FRIENDLYNAME || Property == SPDRP_DEVICEDESC) {
    const std::string& text = Property == SPDRP_FRIENDLYNAME ? device->record.friendlyName : device->record.description;
    // An empty field counts as a property the device does not have, which is a different error
    // from an unsupported property.
    if (text.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    value = win32::Utf8ToUtf16(text);
    // Makes the terminator part of the data, so "LAN" is reported as 4 characters, 8 bytes.
    value += u'\0';
  } else if (Property == SPDRP_HARDWAREID) {
    if (device->record.hardwareIds.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    value = sys::MultiString(device->record.hardwareIds);
    type = 7;  // REG_MULTI_SZ
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return AnswerProperty(value.data(), static_cast<DWORD>(value.size() * sizeof(WCHAR)), type, PropertyRegDataType,
                        PropertyBuffer, PropertyBufferSize, RequiredSize);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  // Checking the type first keeps a handle of another kind from being closed through this call.
  if (!ListOf(DeviceInfoSet)) return FALSE;
  return CloseHandle(DeviceInfoSet);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Callers count up from 0 until this error, which marks the normal end and not a failure.
  if (MemberIndex >= list->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  FillDeviceData(*list, MemberIndex, DeviceInfoData);
  return TRUE;
}

// The narrow form copies the record's text as stored, one byte per unit, so "LAN" takes 4 bytes
// with its terminator. Hardware ids are not offered here.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  std::string text;
  if (Property == SPDRP_FRIENDLYNAME) {
    text = device->record.friendlyName;
  } else if (Property == SPDRP_DEVICEDESC) {
    text = device->record.description;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (text.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return AnswerProperty(text.c_str(), static_cast<DWORD>(text.size() + 1), 1 /* REG_SZ */, PropertyRegDataType,
                        PropertyBuffer, PropertyBufferSize, RequiredSize);
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  // The whole structure must fit in the given size and the header must announce a property change
  // before the cast below may read StateChange.
  if (!ClassInstallParams || ClassInstallParamsSize < sizeof(SP_PROPCHANGE_PARAMS) ||
      ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
      ClassInstallParams->InstallFunction != DIF_PROPERTYCHANGE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A record can be set to refuse at this step, in which case no request is stored and a later
  // installer call has nothing to run.
  if (device->record.refuseInstallParams) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  device->paramsSet = true;
  device->stateChange = reinterpret_cast<PSP_PROPCHANGE_PARAMS>(ClassInstallParams)->StateChange;
  return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  // Removal needs no stored parameters, unlike the property change below.
  if (InstallFunction == DIF_REMOVE) {
    std::u16string id = win32::Utf8ToUtf16(device->record.instanceId);
    DEVINST node = 0;
    // The node is looked up by its instance id because DevInst is only an index in the set. The
    // phantom flag lets a device that is not present be found too.
    CONFIGRET cr = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM);
    // Runs only after a successful lookup, so cr ends up holding the first failure.
    if (cr == CR_SUCCESS) cr = CM_Uninstall_DevNode(node, 0);
    if (cr != CR_SUCCESS) {
      // A node that is missing or no longer valid reports a missing device; every other failure
      // becomes access denied.
      SetLastError(cr == CR_NO_SUCH_DEVNODE || cr == CR_INVALID_DEVNODE ? ERROR_NO_SUCH_DEVINST : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    sys::AppendJournal("setupapi remove " + device->record.instanceId);
    return TRUE;
  }
  // Without an earlier SetupDiSetClassInstallParamsW on this device in this set there is no change
  // to apply.
  if (InstallFunction != DIF_PROPERTYCHANGE || !device->paramsSet) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string id = device->record.instanceId;
  const bool start =
      device->stateChange == DICS_START || device->stateChange == DICS_ENABLE || device->stateChange == DICS_PROPCHANGE;
  // Changes the machine's records, matched by instance id, and not the copy in the set; a new set
  // is needed to see the result.
  sys::UpdateMachineState([&](sys::MachineState& state) {
    for (sys::DeviceRecord& d : state.devices)
      if (sys::EqualNoCase(d.instanceId, id) && start) d.enabled = true;
    // An adapter on this device comes up only if its record names "setupapi" as what brings it up.
    for (sys::NetAdapterRecord& a : state.adapters)
      if (sys::EqualNoCase(a.pnpDeviceId, id) && start && a.upOn == "setupapi") a.status = 1;
  });
  // The journal names the device by its friendly name, or by its description when it has none.
  sys::AppendJournal("setupapi restart " +
                     (device->record.friendlyName.empty() ? device->record.description : device->record.friendlyName));
  return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  // Called for its check alone; the answer does not depend on the device.
  if (!DeviceOf(*list, DeviceInfoData)) return FALSE;
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // Saved because clearing the structure also wipes cbSize, which the caller expects to find
  // intact.
  const DWORD size = DeviceInstallParams->cbSize;
  std::memset(DeviceInstallParams, 0, sizeof(SP_DEVINSTALL_PARAMS_W));
  DeviceInstallParams->cbSize = size;
  return TRUE;
}
