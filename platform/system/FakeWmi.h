// Test double of WMI's behaviour for other layers' and the product's tests: scripts what the
// machine's WMI does (refused or held creations, a method's "ReturnValue" of any type, a method a
// class lacks, a refused connection). The script is machine state, so it holds for every process
// of the test's machine root; the classes themselves are the real ones (system/WbemObjects.h).
#pragma once

#include <string>

#include "system/MachineState.h"
#include "system/Wbemidl.h"

namespace sys {

// PutInstance creations stay running (GetCallStatus: WBEM_S_TIMEDOUT) until the hold ends; a held
// creation is carried out by the first GetCallStatus after that.
inline void HoldWmiCreations(bool hold) {
  UpdateMachineState([&](MachineState& s) { s.wmi.holdCreations = hold; });
}

// Every creation ends with `status` (a failure HRESULT; 0 ends the refusal).
inline void RefuseWmiCreations(HRESULT status) {
  UpdateMachineState([&](MachineState& s) { s.wmi.refuseCreations = status; });
}

// "Class.Method" answers "ReturnValue" of VARIANT type `type` (VT_I4, VT_UI4, VT_BOOL, VT_BSTR,
// VT_NULL) holding `value` ("true"/"false" for VT_BOOL), without running.
inline void ScriptWmiReturnValue(const std::string& classMethod, VARTYPE type, const std::string& value) {
  UpdateMachineState([&](MachineState& s) { s.wmi.returnValues[classMethod] = {type, value}; });
}

// "Class.Method" is not a method of the class: GetMethod gives WBEM_E_NOT_FOUND and ExecMethod
// WBEM_E_INVALID_METHOD.
inline void RemoveWmiMethod(const std::string& classMethod) {
  UpdateMachineState([&](MachineState& s) { s.wmi.missingMethods.push_back(classMethod); });
}

// Connections to "root\cimv2" or "root\default" are refused (WBEM_E_ACCESS_DENIED).
inline void RefuseWmiConnection(const std::string& ns, bool refuse = true) {
  UpdateMachineState([&](MachineState& s) {
    if (EqualNoCase(ns, "root\\cimv2"))
      s.refuseCimv2 = refuse;
    else if (EqualNoCase(ns, "root\\default"))
      s.wmi.refuseDefault = refuse;
  });
}

// Back to WMI as it is.
inline void ResetWmiScript() {
  UpdateMachineState([](MachineState& s) {
    s.wmi = {};
    s.refuseCimv2 = false;
  });
}

}  // namespace sys
