/*
 * Answers configuration-manager calls about device nodes from the machine state, which is read
 * again on each call. A DEVINST is turned into an instance id through a table kept by this
 * process, and the id is then looked up in the state, so a number can outlive its node. List
 * callers ask for a size and then fetch; the state may grow in between, in which case the fetch
 * reports CR_BUFFER_SMALL and the caller has to start over. Id and interface lists are measured in
 * characters, property values in bytes. Scripted arrivals and refusals let such races be replayed.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "system/DeviceText.h"
#include "system/MachineState.h"
#include "system/cfgmgr32.h"
#include "win32/Clock.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// A DEVINST names a located node by its instance id: the ids this process located, numbered from
// 1 in the order they were first located.
std::mutex g_nodesMutex;
// Callers must hold g_nodesMutex while they use the reference. Entries are only appended, so a
// number handed out keeps naming the same id for the life of the process.
std::vector<std::string>& LocatedNodes() {
  static std::vector<std::string> nodes;
  return nodes;
}

// Gives the id its existing number, or the next free one. The first id located gets 1, the second
// 2, and the first one asked for again, in whatever case, gets 1 once more.
DEVINST NodeNumber(const std::string& instanceId) {
  std::lock_guard<std::mutex> lock(g_nodesMutex);
  std::vector<std::string>& nodes = LocatedNodes();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (sys::EqualNoCase(nodes[i], instanceId)) return static_cast<DEVINST>(i + 1);
  nodes.push_back(instanceId);
  return static_cast<DEVINST>(nodes.size());
}

// Returns an empty string for 0 and for numbers not handed out yet. The result is a copy, because
// the table may grow and move its strings once the lock is released.
std::string NodeId(DEVINST node) {
  std::lock_guard<std::mutex> lock(g_nodesMutex);
  if (node == 0 || node > LocatedNodes().size()) return std::string();
  return LocatedNodes()[node - 1];
}

bool IsRoot(const std::string& id) { return sys::EqualNoCase(id, sys::kRootDeviceId); }

// The record of a located node; the root node has a record of its own, with no parent.
bool NodeRecord(DEVINST node, sys::DeviceRecord& out) {
  // A known number is not enough: the node may have left the machine state since it was located,
  // and the search below then fails. Presence isn't checked, so records of absent nodes are found
  // too.
  const std::string id = NodeId(node);
  if (id.empty()) return false;
  // The root is built here instead of being searched for among the devices, and fields other than
  // its id stay at their defaults.
  if (IsRoot(id)) {
    out = sys::DeviceRecord();
    out.instanceId = sys::kRootDeviceId;
    return true;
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
  // A null or empty device id selects the interfaces of every node.
  const std::string node = deviceId ? win32::Utf16ToUtf8(deviceId) : std::string();
  std::u16string list;
  for (const sys::DeviceRecord& d : state.devices) {
    if (!node.empty() && !sys::EqualNoCase(d.instanceId, node)) continue;
    // Interfaces of absent nodes are listed only when the caller asks for all devices.
    if (!(flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) && !d.present) continue;
    for (const sys::DeviceInterface& i : d.interfaces)
      if (sys::EqualNoCase(i.classGuid, wanted)) list += win32::Utf8ToUtf16(i.path) + u'\0';
  }
  // The extra null ends the list. Two paths of 3 and 4 characters take 4 + 5 + 1 = 10 characters,
  // and a query without matches still yields one null, so the size is never 0.
  list += u'\0';
  return list;
}

// The instance id of a node's parent: the root for a node without one.
std::string ParentOf(const sys::DeviceRecord& d) { return d.parentId.empty() ? sys::kRootDeviceId : d.parentId; }

// The present children of the node, in the order of the machine's devices.
std::vector<std::string> PresentChildren(const std::string& parent) {
  // Nodes without a recorded parent count as children of the root, because ParentOf puts the
  // root's id in place of an empty one.
  std::vector<std::string> children;
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
    if (d.present && sys::EqualNoCase(ParentOf(d), parent)) children.push_back(d.instanceId);
  return children;
}

// Whether the id's leading backslash-separated parts are the filter's parts.
bool MatchesEnumeratorFilter(const std::string& id, const std::string& filter) {
  // An empty filter matches nothing. The length check also keeps the character read in the last
  // line within the id.
  if (filter.empty() || id.size() < filter.size()) return false;
  if (!sys::EqualNoCase(id.substr(0, filter.size()), filter)) return false;
  // The match has to end where a part ends: "USB" selects "USB\VID_1" but not "USBSTOR\DISK",
  // whose fourth character is 'S' and not a backslash.
  return id.size() == filter.size() || id[filter.size()] == '\\';
}

// The multi-string list of the instance ids the query selects.
std::u16string IdList(const sys::MachineState& state, const WCHAR* filter, ULONG flags) {
  // The filter counts only when the flag is set; without it every node is listed, absent ones
  // included.
  const std::string wanted = filter ? win32::Utf16ToUtf8(filter) : std::string();
  std::u16string list;
  for (const sys::DeviceRecord& d : state.devices) {
    if ((flags & CM_GETIDLIST_FILTER_ENUMERATOR) && !MatchesEnumeratorFilter(d.instanceId, wanted)) continue;
    list += win32::Utf8ToUtf16(d.instanceId) + u'\0';
  }
  list += u'\0';
  return list;
}

// Takes one scripted refusal of an id list call; false when none is left.
bool RefuseIdListCall() {
  bool refused = false;
  // The test and the decrement sit in the same update, and refused carries the outcome out of the
  // callback.
  sys::UpdateMachineState([&](sys::MachineState& s) {
    if (s.refuseIdListCalls == 0) return;
    --s.refuseIdListCalls;
    refused = true;
  });
  return refused;
}

// After an id list call, the next node waiting to arrive arrives.
void ArriveAfterIdListCall() {
  // Most calls have nothing waiting and can leave without writing the state. The update below
  // checks again, since another caller may have taken the node in the meantime.
  if (sys::ReadMachineState().arriveAfterIdListCall.empty()) return;
  std::vector<sys::DeviceRecord> arriving;
  sys::UpdateMachineState([&](sys::MachineState& s) {
    if (s.arriveAfterIdListCall.empty()) return;
    // Takes a single node per call, so three waiting nodes need three id list calls to arrive.
    arriving.push_back(s.arriveAfterIdListCall.front());
    s.arriveAfterIdListCall.erase(s.arriveAfterIdListCall.begin());
  });
  for (const sys::DeviceRecord& d : arriving) sys::PlugDevice(d);
}

// The properties of a node: those its fields give, then its own list.
std::vector<sys::DeviceProperty> NodeProperties(const sys::DeviceRecord& d) {
  // The order matters to CM_Get_DevNode_PropertyW, which returns the first match: a value from the
  // node's fields wins over an entry with the same key in its own list.
  std::vector<sys::DeviceProperty> list;
  const auto text = [&](const DEVPROPKEY& key, const std::string& value) {
    // An empty field counts as a missing property, not as an empty string.
    if (value.empty()) return;
    // The terminator belongs to the data, so "AB" is stored as 3 characters, or 6 bytes.
    const std::u16string wide = win32::Utf8ToUtf16(value) + u'\0';
    sys::DeviceProperty p{sys::GuidText(key.fmtid), key.pid, DEVPROP_TYPE_STRING, {}};
    p.data.resize(wide.size() * sizeof(WCHAR));
    std::memcpy(p.data.data(), wide.data(), p.data.size());
    list.push_back(p);
  };
  text(DEVPKEY_Device_DeviceDesc, d.description);
  text(DEVPKEY_Device_Manufacturer, d.manufacturer);
  text(DEVPKEY_Device_FriendlyName, d.friendlyName);
  for (const sys::DeviceProperty& p : d.properties) list.push_back(p);
  return list;
}

bool ParseGuid(const std::string& text, GUID& out) {
  return CLSIDFromString(win32::Utf8ToUtf16(text).c_str(), &out) == S_OK;
}

}  // namespace

// Looks the id up without regard to case and numbers it in the spelling of the record. The output
// is zeroed before the other checks, so it holds 0 after every failure except a null pointer.
CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  if (ulFlags & ~CM_LOCATE_DEVNODE_PHANTOM) return CR_INVALID_FLAG;
  if (!pDeviceID || !*pDeviceID) return CR_NO_SUCH_DEVNODE;
  const std::string id = win32::Utf16ToUtf8(pDeviceID);
  for (const sys::DeviceRecord& d : sys::ReadMachineState().devices) {
    if (!sys::EqualNoCase(d.instanceId, id)) continue;
    // An absent node can be located only with the phantom flag.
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
  // BufferLen counts characters including the terminator: an id of 10 characters needs 11. Nothing
  // is written when the buffer is too small.
  if (BufferLen < id.size() + 1) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
  return CR_SUCCESS;
}

// Lengths are in bytes here, unlike in the list calls. With a null or short buffer the caller
// still gets the type and the size needed, along with CR_BUFFER_SMALL, and can call again with
// enough room.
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
  } else if (ulProperty == CM_DRP_DEVICEDESC || ulProperty == CM_DRP_FRIENDLYNAME || ulProperty == CM_DRP_MFG) {
    const std::string& text = ulProperty == CM_DRP_DEVICEDESC ? d.description
                              : ulProperty == CM_DRP_MFG      ? d.manufacturer
                                                              : d.friendlyName;
    if (text.empty()) return CR_NO_SUCH_VALUE;
    value = win32::Utf8ToUtf16(text) + u'\0';
    // The type of the friendly name comes from the record, so a caller can be shown a type other
    // than REG_SZ and must check it before reading the data as text.
    if (ulProperty == CM_DRP_FRIENDLYNAME) type = d.friendlyNameType;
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
  // One snapshot serves both the count and the check for waiting nodes, so the size returned
  // leaves out the nodes plugged below.
  const sys::MachineState state = sys::ReadMachineState();
  *pulLen = static_cast<ULONG>(InterfaceList(state, *InterfaceClassGuid, pDeviceID, ulFlags).size());
  // Nodes waiting to arrive after a size query arrive now, so the list grows before the fetch.
  if (!state.arriveAfterSizeQuery.empty()) {
    std::vector<sys::DeviceRecord> arriving;
    // Swapping empties the waiting list in the update that reads it, so these nodes arrive once
    // and not again after the next size query.
    sys::UpdateMachineState([&](sys::MachineState& s) { arriving.swap(s.arriveAfterSizeQuery); });
    for (const sys::DeviceRecord& d : arriving) sys::PlugDevice(d);
  }
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W pDeviceID, PZZWSTR Buffer,
                                        ULONG BufferLen, ULONG ulFlags) {
  if (!InterfaceClassGuid || !Buffer) return CR_INVALID_POINTER;
  if (ulFlags & ~CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) return CR_INVALID_FLAG;
  // Built from the state as it is now, not as it was at the size query; when the list has grown
  // since, the check below makes the caller ask for the size again.
  const std::u16string list = InterfaceList(sys::ReadMachineState(), *InterfaceClassGuid, pDeviceID, ulFlags);
  if (BufferLen < list.size()) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, list.data(), list.size() * sizeof(WCHAR));
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  // The root is the top of the tree. Any other node has a parent, if only the root itself.
  if (IsRoot(d.instanceId)) return CR_NO_SUCH_DEVNODE;
  *pdnDevInst = NodeNumber(ParentOf(d));
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  // Returns the first present child; the others are reached from there through CM_Get_Sibling,
  // which walks the same list in the same order.
  const std::vector<std::string> children = PresentChildren(d.instanceId);
  if (children.empty()) return CR_NO_SUCH_DEVNODE;
  *pdnDevInst = NodeNumber(children.front());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  if (IsRoot(d.instanceId)) return CR_NO_SUCH_DEVNODE;
  // With present children A, B and C, the sibling of B is C, and C ends the walk with
  // CR_NO_SUCH_DEVNODE. An absent node isn't in this list, so it has no sibling either.
  const std::vector<std::string> siblings = PresentChildren(ParentOf(d));
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (!sys::EqualNoCase(siblings[i], d.instanceId)) continue;
    if (i + 1 == siblings.size()) return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = NodeNumber(siblings[i + 1]);
    return CR_SUCCESS;
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG pulLen, const WCHAR* pszFilter, ULONG ulFlags) {
  if (!pulLen) return CR_INVALID_POINTER;
  *pulLen = 0;
  if (ulFlags & ~CM_GETIDLIST_FILTER_ENUMERATOR) return CR_INVALID_FLAG;
  if ((ulFlags & CM_GETIDLIST_FILTER_ENUMERATOR) && (!pszFilter || !*pszFilter)) return CR_INVALID_POINTER;
  // Comes after the argument checks, so a call with bad arguments doesn't use up a scripted
  // refusal.
  if (RefuseIdListCall()) return CR_FAILURE;
  *pulLen = static_cast<ULONG>(IdList(sys::ReadMachineState(), pszFilter, ulFlags).size());
  // Runs after the count, so the size returned is already one node short when a node was waiting.
  ArriveAfterIdListCall();
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_ListW(const WCHAR* pszFilter, PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  if (!Buffer) return CR_INVALID_POINTER;
  if (ulFlags & ~CM_GETIDLIST_FILTER_ENUMERATOR) return CR_INVALID_FLAG;
  if ((ulFlags & CM_GETIDLIST_FILTER_ENUMERATOR) && (!pszFilter || !*pszFilter)) return CR_INVALID_POINTER;
  if (RefuseIdListCall()) return CR_FAILURE;
  const std::u16string list = IdList(sys::ReadMachineState(), pszFilter, ulFlags);
  // The node arrives after the list is built, so this fetch doesn't contain it. It also arrives
  // before the buffer check, so a fetch that fails for lack of room still moves the script on by
  // one node.
  ArriveAfterIdListCall();
  if (BufferLen < list.size()) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, list.data(), list.size() * sizeof(WCHAR));
  return CR_SUCCESS;
}

// The count is in keys, not bytes. A null array or a short count gets the number needed and
// CR_BUFFER_SMALL.
CONFIGRET CM_Get_DevNode_Property_Keys(DEVINST dnDevInst, DEVPROPKEY* PropertyKeyArray, PULONG PropertyKeyCount,
                                       ULONG) {
  if (!PropertyKeyCount) return CR_INVALID_POINTER;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  std::vector<DEVPROPKEY> keys;
  for (const sys::DeviceProperty& p : NodeProperties(d)) {
    DEVPROPKEY key{};
    // A property whose format id isn't a valid GUID can't be given as a key, so it is left out of
    // the count as well.
    if (!ParseGuid(p.fmtid, key.fmtid)) continue;
    key.pid = p.pid;
    keys.push_back(key);
  }
  const ULONG count = static_cast<ULONG>(keys.size());
  if (!PropertyKeyArray || *PropertyKeyCount < count) {
    *PropertyKeyCount = count;
    return CR_BUFFER_SMALL;
  }
  for (ULONG i = 0; i < count; ++i) PropertyKeyArray[i] = keys[i];
  *PropertyKeyCount = count;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                   BYTE* PropertyBuffer, PULONG PropertyBufferSize, ULONG ulFlags) {
  if (!PropertyKey || !PropertyType || !PropertyBufferSize) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  sys::DeviceRecord d;
  if (!NodeRecord(dnDevInst, d)) return CR_INVALID_DEVNODE;
  const std::string wanted = sys::GuidText(PropertyKey->fmtid);
  for (const sys::DeviceProperty& p : NodeProperties(d)) {
    // Both halves of the key must match, as properties of one format id differ only in pid. The
    // type is set before the buffer check, so a caller that only asks for the size learns it too.
    if (p.pid != PropertyKey->pid || !sys::EqualNoCase(p.fmtid, wanted)) continue;
    *PropertyType = p.type;
    const ULONG size = static_cast<ULONG>(p.data.size());
    if (!PropertyBuffer || *PropertyBufferSize < size) {
      *PropertyBufferSize = size;
      return CR_BUFFER_SMALL;
    }
    // An empty property may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(PropertyBuffer, p.data.data(), size);
    *PropertyBufferSize = size;
    return CR_SUCCESS;
  }
  *PropertyType = DEVPROP_TYPE_EMPTY;
  *PropertyBufferSize = 0;
  return CR_NO_SUCH_VALUE;
}

// Removes the node and its descendants from the machine state in one update, then journals what
// went. The root is refused with CR_REMOVE_VETOED.
CONFIGRET CM_Uninstall_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  if (ulFlags != 0) return CR_INVALID_FLAG;
  const std::string id = NodeId(dnDevInst);
  if (id.empty()) return CR_INVALID_DEVNODE;
  if (IsRoot(id)) return CR_REMOVE_VETOED;
  std::vector<sys::DeviceRecord> removed;
  bool found = false;
  const bool written = sys::UpdateMachineState([&](sys::MachineState& s) {
    std::vector<std::string> doomed = {id};
    // Descendants: every node whose parent is doomed, until no more join.
    const auto isDoomed = [&doomed](const std::string& id) {
      for (const std::string& x : doomed)
        if (sys::EqualNoCase(x, id)) return true;
      return false;
    };
    // The list grows while it is walked, so the loop goes by index; push_back could invalidate
    // iterators. For a hub with a child and a grandchild, the first pass adds the child, the
    // second the grandchild, and the third nothing, which ends it. The isDoomed check keeps ids
    // from joining twice, so even a loop of parents comes to an end.
    for (std::size_t i = 0; i < doomed.size(); ++i)
      for (const sys::DeviceRecord& d : s.devices)
        if (!d.parentId.empty() && sys::EqualNoCase(d.parentId, doomed[i]) && !isDoomed(d.instanceId))
          doomed.push_back(d.instanceId);
    std::vector<sys::DeviceRecord> kept;
    for (const sys::DeviceRecord& d : s.devices) {
      if (isDoomed(d.instanceId)) {
        found = found || sys::EqualNoCase(d.instanceId, id);
        removed.push_back(d);
      } else {
        kept.push_back(d);
      }
    }
    s.devices.swap(kept);
  });
  // The journal is written only after the new state is stored, so a failed update leaves no
  // uninstall entries behind.
  if (!written) return CR_FAILURE;
  if (!found) return CR_NO_SUCH_DEVNODE;
  for (const sys::DeviceRecord& d : removed) {
    sys::AppendJournal("device uninstall " + d.instanceId);
    // Interface events are journalled only for nodes that were present; an absent one had no live
    // interfaces to lose.
    if (d.present) sys::JournalInterfaceEvents(d, false);
  }
  return CR_SUCCESS;
}

// Both codes for a missing node become ERROR_FILE_NOT_FOUND. Codes without a case, such as
// CR_FAILURE and CR_REMOVE_VETOED, give the caller's default, so that should be an error and not
// ERROR_SUCCESS.
DWORD CM_MapCrToWin32Err(CONFIGRET CmReturnCode, DWORD DefaultErr) {
  switch (CmReturnCode) {
    case CR_SUCCESS: return ERROR_SUCCESS;
    case CR_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CR_INVALID_POINTER: return ERROR_INVALID_USER_BUFFER;
    case CR_INVALID_FLAG: return ERROR_INVALID_FLAGS;
    case CR_INVALID_DEVNODE:
    case CR_NO_SUCH_DEVNODE: return ERROR_FILE_NOT_FOUND;
    case CR_BUFFER_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case CR_INVALID_DATA: return ERROR_INVALID_DATA;
    case CR_NO_SUCH_VALUE: return ERROR_NOT_FOUND;
    case CR_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    default: return DefaultErr;
  }
}

// Polls until no present node lacks a class GUID, which is what counts as a pending install here.
// A timeout of 0 checks once and returns without sleeping.
DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    bool pending = false;
    for (const sys::DeviceRecord& d : sys::ReadMachineState().devices)
      if (d.present && d.classGuid.empty()) pending = true;
    if (!pending) return WAIT_OBJECT_0;
    const ULONGLONG spent = GetTickCount64() - start;
    if (dwTimeout != INFINITE && spent >= dwTimeout) return WAIT_TIMEOUT;
    // Sleeps for 100 ms or for the time left, whichever is shorter: with a timeout of 250 the
    // waits are about 100, 100 and 50. The check above has made sure that spent is below the
    // timeout, so the unsigned subtraction can't wrap.
    Sleep(static_cast<DWORD>(dwTimeout == INFINITE ? 100 : std::min<ULONGLONG>(100, dwTimeout - spent)));
  }
}
