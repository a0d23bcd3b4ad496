#include "system/SetupAPI.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "system/DeviceText.h"
#include "system/InfFile.h"
#include "system/MachineState.h"
#include "system/cfgmgr32.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

using sys::GuidOf;
using sys::GuidText;

struct ListedDriver {
  std::u16string model, manufacturer, provider, infPath;
};

struct ListedDevice {
  sys::DeviceRecord record;
  bool paramsSet = false;
  DWORD stateChange = 0;
  SP_DEVINSTALL_PARAMS_W installParams{};
  std::vector<ListedDriver> drivers;
  DWORD driverType = 0;
  std::size_t selected = 0;  // 1 + index of the selected driver, 0: none
};

struct OpenedInterface {
  std::size_t device;  // index in the list's devices
  std::string path;
};

class DeviceList final : public win32::KernelObject {
 public:
  GUID classGuid{};
  std::vector<ListedDevice> devices;
  std::vector<OpenedInterface> interfaces;
};

// The enumerator of an instance id: the text up to its first backslash.
bool HasEnumerator(const std::string& instanceId, const std::string& enumerator) {
  const std::size_t slash = instanceId.find('\\');
  return sys::EqualNoCase(instanceId.substr(0, slash), enumerator);
}

void FillDeviceData(DeviceList& list, std::size_t index, PSP_DEVINFO_DATA data) {
  const std::string& cls = list.devices[index].record.classGuid;
  data->ClassGuid = cls.empty() ? list.classGuid : GuidOf(cls);
  data->DevInst = static_cast<DEVINST>(index);
  data->Reserved = 0;
}

// Copies a property of `size` bytes, with Windows' size answers.
BOOL AnswerProperty(const void* bytes, DWORD size, DWORD type, PDWORD typeOut, BYTE* buffer, DWORD bufferSize,
                    PDWORD required) {
  if (required) *required = size;
  if (typeOut) *typeOut = type;
  if (!buffer || bufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, bytes, size);
  return TRUE;
}

std::shared_ptr<DeviceList> ListOf(HDEVINFO set) { return win32::ReferenceHandleAs<DeviceList>(set); }

ListedDevice* DeviceOf(DeviceList& list, PSP_DEVINFO_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst >= list.devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &list.devices[data->DevInst];
}

// The machine's record of the listed device now (its snapshot when it is gone).
sys::DeviceRecord CurrentRecord(const ListedDevice& device) {
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (sys::EqualNoCase(d.instanceId, device.record.instanceId)) return d;
  return device.record;
}

bool HasInterfaceOf(const sys::DeviceRecord& d, const std::string& interfaceClass) {
  for (const sys::DeviceInterface& i : d.interfaces)
    if (sys::EqualNoCase(i.classGuid, interfaceClass)) return true;
  return false;
}

std::u16string Bounded(const WCHAR* text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n]) ++n;
  return std::u16string(text, n);
}

void CopyText(WCHAR* target, const std::u16string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), LINE_LEN - 1);
  std::memcpy(target, text.data(), n * sizeof(WCHAR));
  target[n] = 0;
}

// Reads an INF named by a Windows path of the machine.
bool ReadInf(const std::u16string& path, sys::InfFile& inf, DWORD& error) {
  std::ifstream in(win32::MapPath(path), std::ios::binary);
  if (!in) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string message;
  if (!sys::InfFile::Parse(bytes, inf, message)) {
    error = ERROR_INVALID_DATA;
    return false;
  }
  return true;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND, DWORD Flags) {
  if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_shared<DeviceList>();
  if (ClassGuid) list->classGuid = *ClassGuid;
  const std::string wanted = ClassGuid ? GuidText(*ClassGuid) : "";
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if ((Flags & DIGCF_PRESENT) && !d.present) continue;
    if (Flags & DIGCF_DEVICEINTERFACE) {
      if (ClassGuid && !(Flags & DIGCF_ALLCLASSES) && !HasInterfaceOf(d, wanted)) continue;
    } else if (ClassGuid && !(Flags & DIGCF_ALLCLASSES) && !sys::EqualNoCase(d.classGuid, wanted)) {
      continue;
    }
    if (Enumerator && *Enumerator && !HasEnumerator(d.instanceId, win32::Utf16ToUtf8(Enumerator))) continue;
    list->devices.push_back({d});
  }
  HANDLE h = win32::InsertHandle(list);
  return h ? h : INVALID_HANDLE_VALUE;
}

HDEVINFO SetupDiGetClassDevsExW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, LPCWSTR MachineName, PVOID) {
  if (DeviceInfoSet || (MachineName && *MachineName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND) {
  auto list = std::make_shared<DeviceList>();
  if (ClassGuid) list->classGuid = *ClassGuid;
  HANDLE h = win32::InsertHandle(list);
  return h ? h : INVALID_HANDLE_VALUE;
}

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
      std::size_t index = list->devices.size();
      for (std::size_t k = 0; k < list->devices.size(); ++k)
        if (sys::EqualNoCase(list->devices[k].record.instanceId, d.instanceId)) index = k;
      if (index == list->devices.size()) list->devices.push_back({d});
      list->interfaces.push_back({index, i.path});
      if (DeviceInterfaceData) {
        DeviceInterfaceData->InterfaceClassGuid = GuidOf(i.classGuid);
        DeviceInterfaceData->Flags = d.present ? SPINT_ACTIVE : 0;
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
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      DeviceInterfaceData->Reserved == 0 || DeviceInterfaceData->Reserved > list->interfaces.size() ||
      (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const OpenedInterface& opened = list->interfaces[DeviceInterfaceData->Reserved - 1];
  if (DeviceInfoData) FillDeviceData(*list, opened.device, DeviceInfoData);
  const std::u16string path = win32::Utf8ToUtf16(opened.path);
  const DWORD size =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  if (RequiredSize) *RequiredSize = size;
  if (!DeviceInterfaceDetailData) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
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
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(id.size() + 1);
  if (!DeviceInstanceId || DeviceInstanceIdSize < id.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(DeviceInstanceId, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  std::u16string value;
  DWORD type = 1;  // REG_SZ
  if (Property == SPDRP_CLASSGUID) {
    const std::string cls = CurrentRecord(*device).classGuid;
    if (cls.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    value = win32::Utf8ToUtf16(cls);
    value += u'\0';
  } else if (Property == SPDRP_FRIENDLYNAME || Property == SPDRP_DEVICEDESC) {
    const std::string& text = Property == SPDRP_FRIENDLYNAME ? device->record.friendlyName : device->record.description;
    if (text.empty()) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    value = win32::Utf8ToUtf16(text);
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
  FillDeviceData(*list, MemberIndex, DeviceInfoData);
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
  return AnswerProperty(text.c_str(), static_cast<DWORD>(text.size() + 1), 1 /* REG_SZ */, PropertyRegDataType,
                        PropertyBuffer, PropertyBufferSize, RequiredSize);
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
  if (InstallFunction == DIF_REMOVE) {
    std::u16string id = win32::Utf8ToUtf16(device->record.instanceId);
    DEVINST node = 0;
    CONFIGRET cr = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM);
    if (cr == CR_SUCCESS) cr = CM_Uninstall_DevNode(node, 0);
    if (cr != CR_SUCCESS) {
      SetLastError(cr == CR_NO_SUCH_DEVNODE || cr == CR_INVALID_DEVNODE ? ERROR_NO_SUCH_DEVINST : ERROR_ACCESS_DENIED);
      return FALSE;
    }
    sys::AppendJournal("setupapi remove " + device->record.instanceId);
    return TRUE;
  }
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
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  *DeviceInstallParams = device->installParams;
  DeviceInstallParams->cbSize = sizeof(SP_DEVINSTALL_PARAMS_W);
  return TRUE;
}

BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  device->installParams = *DeviceInstallParams;
  return TRUE;
}

BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, LPCWSTR DeviceInstanceId, HWND, DWORD,
                            PSP_DEVINFO_DATA DeviceInfoData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  if (!DeviceInstanceId || (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string id = win32::Utf16ToUtf8(DeviceInstanceId);
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if (id.empty() || !sys::EqualNoCase(d.instanceId, id)) continue;
    std::size_t index = list->devices.size();
    for (std::size_t k = 0; k < list->devices.size(); ++k)
      if (sys::EqualNoCase(list->devices[k].record.instanceId, d.instanceId)) index = k;
    if (index == list->devices.size()) list->devices.push_back({d});
    if (DeviceInfoData) FillDeviceData(*list, index, DeviceInfoData);
    return TRUE;
  }
  SetLastError(ERROR_NO_SUCH_DEVINST);
  return FALSE;
}

BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const DEVPROPKEY* PropertyKey,
                               DEVPROPTYPE* PropertyType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                               PDWORD RequiredSize, DWORD Flags) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (!PropertyKey || !PropertyType || Flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string wanted = GuidText(PropertyKey->fmtid);
  for (const sys::DeviceProperty& p : sys::NodeProperties(CurrentRecord(*device))) {
    if (p.pid != PropertyKey->pid || !sys::EqualNoCase(p.fmtid, wanted)) continue;
    return AnswerProperty(p.data.data(), static_cast<DWORD>(p.data.size()), p.type, PropertyType, PropertyBuffer,
                          PropertyBufferSize, RequiredSize);
  }
  *PropertyType = DEVPROP_TYPE_EMPTY;
  if (RequiredSize) *RequiredSize = 0;
  SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}

BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* PropertyBuffer, DWORD PropertyBufferSize) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (Property != SPDRP_CLASSGUID) {
    SetLastError(ERROR_INVALID_REG_PROPERTY);
    return FALSE;
  }
  if (!PropertyBuffer || PropertyBufferSize < sizeof(WCHAR)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const std::u16string text =
      Bounded(reinterpret_cast<const WCHAR*>(PropertyBuffer), PropertyBufferSize / sizeof(WCHAR));
  GUID guid{};
  if (CLSIDFromString(text.c_str(), &guid) != S_OK) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const std::string id = device->record.instanceId;
  bool found = false;
  const bool written = sys::UpdateMachineState([&](sys::MachineState& state) {
    for (sys::DeviceRecord& d : state.devices)
      if (sys::EqualNoCase(d.instanceId, id)) {
        d.classGuid = GuidText(guid);
        found = true;
      }
  });
  if (!written || !found) {
    SetLastError(written ? ERROR_NO_SUCH_DEVINST : ERROR_CANTWRITE);
    return FALSE;
  }
  device->record.classGuid = GuidText(guid);
  return TRUE;
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (DriverType != SPDIT_CLASSDRIVER && DriverType != SPDIT_COMPATDRIVER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  device->drivers.clear();
  device->selected = 0;
  device->driverType = DriverType;
  if (!(device->installParams.Flags & DI_ENUMSINGLEINF)) return TRUE;
  const std::u16string infPath = Bounded(device->installParams.DriverPath, MAX_PATH);
  sys::InfFile inf;
  DWORD error = 0;
  if (!ReadInf(infPath, inf, error)) {
    SetLastError(error);
    return FALSE;
  }
  const sys::DeviceRecord current = CurrentRecord(*device);
  // The INF's setup class: its ClassGuid, else the class its name says.
  const std::u16string infClass = inf.Value(u"Version", u"ClassGuid").value_or(u"");
  GUID infGuid{};
  if (infClass.empty() && win32::EqualIgnoreCaseOrdinal(inf.Class(), u"Printer"))
    infGuid = GUID_DEVCLASS_PRINTER;
  else if (CLSIDFromString(infClass.c_str(), &infGuid) != S_OK)
    infGuid = GUID{};
  if (!sys::EqualNoCase(GuidText(infGuid), current.classGuid)) return TRUE;  // another class offers it nothing
  const std::u16string provider = inf.Value(u"Version", u"Provider").value_or(u"");
  for (const sys::InfModel& m : inf.Models()) {
    bool compatible = DriverType == SPDIT_CLASSDRIVER;
    for (const std::u16string& hw : m.hardwareIds)
      for (const std::string& own : current.hardwareIds)
        compatible = compatible || sys::EqualNoCase(win32::Utf16ToUtf8(hw), own);
    if (compatible) device->drivers.push_back({m.name, m.manufacturer, provider, infPath});
  }
  return TRUE;
}

BOOL SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType,
                            DWORD MemberIndex, PSP_DRVINFO_DATA_W DriverInfoData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (!DriverInfoData || DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (DriverType != device->driverType || MemberIndex >= device->drivers.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const ListedDriver& d = device->drivers[MemberIndex];
  DriverInfoData->DriverType = DriverType;
  DriverInfoData->Reserved = MemberIndex + 1;
  CopyText(DriverInfoData->Description, d.model);
  CopyText(DriverInfoData->MfgName, d.manufacturer);
  CopyText(DriverInfoData->ProviderName, d.provider);
  DriverInfoData->DriverDate = FILETIME{};
  DriverInfoData->DriverVersion = 0;
  return TRUE;
}

BOOL SetupDiSetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                               PSP_DRVINFO_DATA_W DriverInfoData) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (!DriverInfoData) {
    device->selected = 0;
    return TRUE;
  }
  if (DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_W) || DriverInfoData->Reserved == 0 ||
      DriverInfoData->Reserved > device->drivers.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  device->selected = DriverInfoData->Reserved;
  return TRUE;
}

BOOL SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
  auto list = ListOf(DeviceInfoSet);
  if (!list) return FALSE;
  ListedDevice* device = DeviceOf(*list, DeviceInfoData);
  if (!device) return FALSE;
  if (DriverType == device->driverType) {
    device->drivers.clear();
    device->selected = 0;
  }
  return TRUE;
}

namespace sys {

bool GetDeviceDriverChoice(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_DRVINFO_DATA_W driver, DeviceDriverChoice& out,
                           DWORD& error) {
  auto list = ListOf(set);
  if (!list) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  ListedDevice* device = DeviceOf(*list, data);
  if (!device) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::size_t chosen = device->selected;
  if (driver) {
    if (driver->cbSize != sizeof(SP_DRVINFO_DATA_W) || driver->Reserved == 0 ||
        driver->Reserved > device->drivers.size()) {
      error = ERROR_INVALID_PARAMETER;
      return false;
    }
    chosen = driver->Reserved;
  }
  if (chosen == 0 || chosen > device->drivers.size()) {
    error = ERROR_NO_DRIVER_SELECTED;
    return false;
  }
  out.instanceId = device->record.instanceId;
  out.infPath = device->drivers[chosen - 1].infPath;
  out.model = device->drivers[chosen - 1].model;
  return true;
}

}  // namespace sys
