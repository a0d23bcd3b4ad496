// The configuration-manager calls of the device clean-up go through one replaceable table, so that
// the clean-up logic runs against a substitute table as well as against the device tree. On it:
// the friendly name of a device node, and the walk that uninstalls matching device nodes.
#pragma once

#include <functional>
#include <string>

#include "system/cfgmgr32.h"

struct ConfigManagerOps {
  std::function<CONFIGRET(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG)> GetDevNodeRegistryProperty;
  std::function<CONFIGRET(DEVINST, DEVPROPKEY*, PULONG, ULONG)> GetDevNodePropertyKeys;
  std::function<CONFIGRET(DEVINST, const DEVPROPKEY*, DEVPROPTYPE*, BYTE*, PULONG, ULONG)> GetDevNodeProperty;
  std::function<CONFIGRET(PULONG, const WCHAR*, ULONG)> GetDeviceIdListSize;
  std::function<CONFIGRET(const WCHAR*, PZZWSTR, ULONG, ULONG)> GetDeviceIdList;
  std::function<CONFIGRET(PDEVINST, DEVINSTID_W, ULONG)> LocateDevNode;
  std::function<CONFIGRET(DEVINST, ULONG)> UninstallDevNode;
};

// The process's table: each member calls the configuration-manager function of its signature
// until a caller replaces it. It is made on first use and lives until the process ends. Calling
// a member that was emptied throws std::bad_function_call.
ConfigManagerOps& GetConfigManagerOps();

// A registry property of the node (CM_DRP_...) as text up to its first zero; empty when the node
// has none, it is not REG_SZ or it cannot be read.
std::u16string GetDevNodeRegistryString(DEVINST devnode, ULONG property);
// The node's friendly name (a REG_SZ property); empty when it has none or it is of another type.
std::u16string GetDevNodeFriendlyName(DEVINST devnode);

// Uninstalls every node, present or phantom, of the enumerator whose instance id is longer than
// idPrefix, begins with it (letter case counting) and is accepted by the predicate. A list that
// grows while it is read is read again with twice the room, five reads at most.
void UninstallMatchingDevices(std::u16string enumerator, std::u16string idPrefix,
                              std::function<bool(DEVINST)> predicate);
