/*
 * Reads text properties of device nodes and uninstalls the nodes whose instance ids match a
 * prefix. Calls go through the table GetConfigManagerOps returns by reference, so a replaced
 * member takes effect in the next function entered. The walk sizes the id list, reads it, then
 * locates each matching id, offers the node to the predicate and uninstalls it if accepted.
 */
#include "ConfigManagerOps.h"

#include <vector>

#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideText.h"

ConfigManagerOps& GetConfigManagerOps() {
  static ConfigManagerOps ops{CM_Get_DevNode_Registry_PropertyW,
                              CM_Get_DevNode_Property_Keys,
                              CM_Get_DevNode_PropertyW,
                              CM_Get_Device_ID_List_SizeW,
                              CM_Get_Device_ID_ListW,
                              CM_Locate_DevNodeW,
                              CM_Uninstall_DevNode};
  return ops;
}

std::u16string GetDevNodeRegistryString(DEVINST devnode, ULONG property) {
  ConfigManagerOps& ops = GetConfigManagerOps();
  ULONG type = 0;
  ULONG length = 0;
  // Without a buffer this call only fetches type and size, so CR_BUFFER_SMALL is an expected
  // answer here and not a failure.
  const CONFIGRET cr = ops.GetDevNodeRegistryProperty(devnode, property, &type, nullptr, &length, 0);
  if ((cr != CR_SUCCESS && cr != CR_BUFFER_SMALL) || length == 0 || type != REG_SZ) return std::u16string();
  // One character more than asked for stays zero, so a value without its terminator ends there.
  std::vector<WCHAR> buffer(length / sizeof(WCHAR) + 2, u'\0');
  // length still holds the size from the first call; a value that has grown since then fails this
  // read and gives the empty text.
  if (ops.GetDevNodeRegistryProperty(devnode, property, &type, buffer.data(), &length, 0) != CR_SUCCESS)
    return std::u16string();
  return std::u16string(buffer.data());
}

std::u16string GetDevNodeFriendlyName(DEVINST devnode) {
  return GetDevNodeRegistryString(devnode, CM_DRP_FRIENDLYNAME);
}

namespace {

// Visits each id of the multi-string list up to its first empty one, within the buffer.
template <typename Visit>
void ForEachId(const std::vector<WCHAR>& list, Visit visit) {
  // For "A\0B\0\0" the visits start at 0 and 2, and the zero at 4 ends the walk.
  std::size_t i = 0;
  while (i < list.size() && list[i] != u'\0') {
    std::size_t end = i;
    while (end < list.size() && list[end] != u'\0') ++end;
    visit(std::u16string(list.data() + i, end - i));
    i = end + 1;
  }
}

}  // namespace

void UninstallMatchingDevices(std::u16string enumerator, std::u16string idPrefix,
                              std::function<bool(DEVINST)> predicate) {
  ConfigManagerOps& ops = GetConfigManagerOps();
  ULONG length = 0;
  CONFIGRET cr = ops.GetDeviceIdListSize(&length, enumerator.c_str(), CM_GETIDLIST_FILTER_ENUMERATOR);
  if (cr != CR_SUCCESS || length == 0) {
    TRACE_VERBOSE("UninstallMatchingDevices: no id list for %s (0x%X)", win32::Utf16ToUtf8(enumerator).c_str(),
                  static_cast<unsigned>(cr));
    return;
  }
  std::vector<WCHAR> list(length, u'\0');
  for (int attempt = 0; attempt < 5; ++attempt) {
    cr = ops.GetDeviceIdList(enumerator.c_str(), list.data(), length, CM_GETIDLIST_FILTER_ENUMERATOR);
    if (cr == CR_BUFFER_SMALL) {
      length *= 2;
      list.resize(length, u'\0');
      continue;
    }
    if (cr != CR_SUCCESS) {
      TRACE_ERROR("UninstallMatchingDevices: CM_Get_Device_ID_ListW failed (0x%X)", static_cast<unsigned>(cr));
      return;
    }
    ForEachId(list, [&](std::u16string id) {
      // An id equal to the prefix is skipped too, because <= asks for at least one character more.
      if (id.size() <= idPrefix.size() || id.compare(0, idPrefix.size(), idPrefix) != 0) return;
      DEVINST devnode = 0;
      // The normal lookup finds present nodes only, so a phantom needs the second one.
      if (ops.LocateDevNode(&devnode, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS &&
          ops.LocateDevNode(&devnode, id.data(), CM_LOCATE_DEVNODE_PHANTOM) != CR_SUCCESS)
        return;
      // This return leaves only the visitor; the walk goes on with the next id.
      if (!predicate(devnode)) return;
      const CONFIGRET removed = ops.UninstallDevNode(devnode, 0);
      TRACE_INFO("UninstallMatchingDevices: %s uninstalled (0x%X)", win32::Utf16ToUtf8(id).c_str(),
                 static_cast<unsigned>(removed));
    });
    // One complete read ends the work, so the trace below is reached only after five short reads.
    return;
  }
  TRACE_ERROR("UninstallMatchingDevices: the id list kept growing");
}
