#include "system/SetupAPI.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "system/MachineState.h"
#include "win32/Handle.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

struct ListedDevice {
  sys::DeviceRecord record;
  bool paramsSet = false;
  DWORD stateChange = 0;
};

class DeviceList final : public win32::KernelObject {
 public:
  GUID classGuid{};
  std::vector<ListedDevice> devices;
};

std::string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return win32::Utf16ToUtf8(text);
}

std::shared_ptr<DeviceList> ListOf(HDEVINFO set) { return win32::ReferenceHandleAs<DeviceList>(set); }

ListedDevice* DeviceOf(DeviceList& list, PSP_DEVINFO_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst >= list.devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &list.devices[data->DevInst];
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR, HWND, DWORD Flags) {
  if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_shared<DeviceList>();
  if (ClassGuid) list->classGuid = *ClassGuid;
  const std::string wanted = ClassGuid ? GuidText(*ClassGuid) : "";
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if ((Flags & DIGCF_PRESENT) && !d.present) continue;
    if (ClassGuid && !(Flags & DIGCF_ALLCLASSES) && !sys::EqualNoCase(d.classGuid, wanted)) continue;
    list->devices.push_back({d});
  }
  HANDLE h = win32::InsertHandle(list);
  return h ? h : INVALID_HANDLE_VALUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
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
  if (MemberIndex >= list->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInfoData->ClassGuid = list->classGuid;
  DeviceInfoData->DevInst = MemberIndex;
  DeviceInfoData->Reserved = 0;
  return TRUE;
}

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
  const DWORD size = static_cast<DWORD>(text.size() + 1);
  if (RequiredSize) *RequiredSize = size;
  if (PropertyRegDataType) *PropertyRegDataType = 1;  // REG_SZ
  if (!PropertyBuffer || PropertyBufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(PropertyBuffer, text.c_str(), size);
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (!ClassInstallParams || ClassInstallParamsSize < sizeof(SP_PROPCHANGE_PARAMS) ||
      ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER) ||
      ClassInstallParams->InstallFunction != DIF_PROPERTYCHANGE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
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
  if (InstallFunction != DIF_PROPERTYCHANGE || !device->paramsSet) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string id = device->record.instanceId;
  const bool start =
      device->stateChange == DICS_START || device->stateChange == DICS_ENABLE || device->stateChange == DICS_PROPCHANGE;
  sys::UpdateMachineState([&](sys::MachineState& state) {
    for (sys::DeviceRecord& d : state.devices)
      if (sys::EqualNoCase(d.instanceId, id) && start) d.enabled = true;
    for (sys::NetAdapterRecord& a : state.adapters)
      if (sys::EqualNoCase(a.pnpDeviceId, id) && start && a.upOn == "setupapi") a.status = 1;
  });
  sys::AppendJournal("setupapi restart " +
                     (device->record.friendlyName.empty() ? device->record.description : device->record.friendlyName));
  return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  if (!DeviceOf(*list, DeviceInfoData)) return FALSE;
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const DWORD size = DeviceInstallParams->cbSize;
  std::memset(DeviceInstallParams, 0, sizeof(SP_DEVINSTALL_PARAMS_W));
  DeviceInstallParams->cbSize = size;
  return TRUE;
}
