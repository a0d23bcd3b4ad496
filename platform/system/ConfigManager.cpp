#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "system/DeviceText.h"
#include "system/MachineState.h"
#include "system/cfgmgr32.h"
#include "win32/WideText.h"

namespace {

// A DEVINST names a located node by its instance id: the ids this process located, numbered from
// 1 in the order they were first located.
std::mutex g_nodesMutex;
std::vector<std::string>& LocatedNodes() {
  static std::vector<std::string> nodes;
  return nodes;
}

DEVINST NodeNumber(const std::string& instanceId) {
  std::lock_guard<std::mutex> lock(g_nodesMutex);
  std::vector<std::string>& nodes = LocatedNodes();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (sys::EqualNoCase(nodes[i], instanceId)) return static_cast<DEVINST>(i + 1);
  nodes.push_back(instanceId);
  return static_cast<DEVINST>(nodes.size());
}

bool NodeRecord(DEVINST node, sys::DeviceRecord& out) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(g_nodesMutex);
    if (node == 0 || node > LocatedNodes().size()) return false;
    id = LocatedNodes()[node - 1];
  }
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if (sys::EqualNoCase(d.instanceId, id)) {
      out = d;
      return true;
    }
  }
  return false;
}

// The multi-string list of the interface paths that the query selects.
std::u16string InterfaceList(const sys::MachineState& state, const GUID& cls, DEVINSTID_W deviceId, ULONG flags) {
  const std::string wanted = sys::GuidText(cls);
  const std::string node = deviceId ? win32::Utf16ToUtf8(deviceId) : std::string();
  std::u16string list;
  for (const sys::DeviceRecord& d : state.devices) {
    if (!node.empty() && !sys::EqualNoCase(d.instanceId, node)) continue;
    if (!(flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) && !d.present) continue;
    for (const sys::DeviceInterface& i : d.interfaces)
      if (sys::EqualNoCase(i.classGuid, wanted)) list += win32::Utf8ToUtf16(i.path) + u'\0';
  }
  list += u'\0';
  return list;
}

}  // namespace

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  if (ulFlags & ~CM_LOCATE_DEVNODE_PHANTOM) return CR_INVALID_FLAG;
  if (!pDeviceID || !*pDeviceID) return CR_NO_SUCH_DEVNODE;
  const std::string id = win32::Utf16ToUtf8(pDeviceID);
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if (!sys::EqualNoCase(d.instanceId, id)) continue;
    if (!d.present && !(ulFlags & CM_LOCATE_DEVNODE_PHANTOM)) return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = NodeNumber(d.instanceId);
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, WCHAR* Buffer, ULONG BufferLen, ULONG) {
  if (!Buffer) return CR_INVALID_POINTER;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  const std::u16string id = win32::Utf8ToUtf16(d.instanceId);
  if (BufferLen < id.size() + 1) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG) {
  if (!pulLength) return CR_INVALID_POINTER;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  std::u16string value;
  ULONG type = 1;  // REG_SZ
  if (ulProperty == CM_DRP_HARDWAREID) {
    if (d.hardwareIds.empty()) return CR_NO_SUCH_VALUE;
    value = sys::MultiString(d.hardwareIds);
    type = 7;  // REG_MULTI_SZ
  } else if (ulProperty == CM_DRP_DEVICEDESC || ulProperty == CM_DRP_FRIENDLYNAME) {
    const std::string& text = ulProperty == CM_DRP_DEVICEDESC ? d.description : d.friendlyName;
    if (text.empty()) return CR_NO_SUCH_VALUE;
    value = win32::Utf8ToUtf16(text) + u'\0';
  } else {
    return CR_INVALID_DATA;
  }
  const ULONG size = static_cast<ULONG>(value.size() * sizeof(WCHAR));
  if (pulRegDataType) *pulRegDataType = type;
  if (!Buffer || *pulLength < size) {
    *pulLength = size;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(Buffer, value.data(), size);
  *pulLength = size;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID,
                                             ULONG ulFlags) {
  if (!pulLen || !InterfaceClassGuid) return CR_INVALID_POINTER;
  *pulLen = 0;
  if (ulFlags & ~CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) return CR_INVALID_FLAG;
  const sys::MachineState state = sys::ReadMachineState();
  *pulLen = static_cast<ULONG>(InterfaceList(state, *InterfaceClassGuid, pDeviceID, ulFlags).size());
  // Nodes waiting to arrive after a size query arrive now, so the list grows before the fetch.
  if (!state.arriveAfterSizeQuery.empty()) {
    std::vector<sys::DeviceRecord> arriving;
    sys::UpdateMachineState([&](sys::MachineState& s) { arriving.swap(s.arriveAfterSizeQuery); });
    for (const sys::DeviceRecord& d : arriving) sys::PlugDevice(d);
  }
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID, PZZWSTR Buffer,
                                        ULONG BufferLen, ULONG ulFlags) {
  if (!InterfaceClassGuid || !Buffer) return CR_INVALID_POINTER;
  if (ulFlags & ~CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) return CR_INVALID_FLAG;
  const std::u16string list = InterfaceList(sys::ReadMachineState(), *InterfaceClassGuid, pDeviceID, ulFlags);
  if (BufferLen < list.size()) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, list.data(), list.size() * sizeof(WCHAR));
  return CR_SUCCESS;
}
