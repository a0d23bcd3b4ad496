/*
 * Sends the two requests that change a printer's state, the job queue's and the lock's, and maps
 * each outcome to a result code. Both follow the same path: reset the caller's error number,
 * require a proxy, build the input with two optional passwords, call the printer, then judge first
 * the SOAP error and then the printer's own verdict. The error number is set only in the first of
 * these two cases, so a caller can tell a failed call from a refusal even where the result code is
 * the same.
 */
#include "TovlStateRequests.h"

#include "TovlConnection.h"
#include "TovlFaultReport.h"
#include "tovlTovl2Proxy.h"
#include "trace/Trace.h"

namespace {
// The password element: left out for the "not given" marker, else the text (possibly empty).
std::string* PasswordElement(struct soap* soap, const std::string& password) {
  // A null pointer omits the element, while an empty password is sent as an empty element, so the
  // two are different requests to the printer.
  if (password == kTovlPasswordNotGiven) return nullptr;
  // The string belongs to the context passed in, here the proxy's, and is not freed by the
  // callers.
  std::string* element = soap_new_std__string(soap);
  if (element != nullptr) *element = password;
  return element;
}

const char* QueueStateName(int state) {
  switch (state) {
    case TOVL2__Suspended: return "TOVL2__Suspended";
    case TOVL2__Offline: return "TOVL2__Offline";
    // Any other value is also shown as online. The name is used only for the trace and does not
    // affect the request.
    default: return "TOVL2__Online";
  }
}
}  // namespace

std::uint32_t SetJobQueueStateRequest(Tovl2Proxy* proxy, int state, const std::string& currentPassword,
                                      const std::string& nextPassword, int* soapError) {
  if (soapError != nullptr) *soapError = 0;
  if (proxy == nullptr) return kTovlNoConnection;
  TOVL2__SetJobQueueStateInput input;
  input.currentPassword = PasswordElement(proxy, currentPassword);
  input.nextPassword = PasswordElement(proxy, nextPassword);
  // The number is cast without a range check, so callers must pass one of the TOVL2 queue states.
  input.state = static_cast<TOVL2__JobQueueState>(state);
  TOVL2__SetJobQueueStateResponse response;
  const int error = proxy->SetJobQueueState(&input, response);
  if (error != SOAP_OK) {
    if (soapError != nullptr) *soapError = error;
    TRACE_ERROR("SetJobQueueState %s FAILURE: SOAP error %d", QueueStateName(state), error);
    TovlReportFault(proxy, "SetJobQueueState");
    return kTovlStateRequestFailed;
  }
  // The call itself succeeded here, so soapError stays 0 although the result is the same
  // kTovlStateRequestFailed as above.
  if (!response.output.success) {
    TRACE_ERROR("SetJobQueueState %s FAILURE: refused by the printer", QueueStateName(state));
    return kTovlStateRequestFailed;
  }
  TRACE_INFO("SetJobQueueState %s SUCCESS", QueueStateName(state));
  return 0;
}

std::uint32_t SetLockStateRequest(Tovl2Proxy* proxy, bool locked, const std::string& currentPassword,
                                  const std::string& nextPassword, int* soapError) {
  if (soapError != nullptr) *soapError = 0;
  if (proxy == nullptr) return kTovlNoConnection;
  const char* stateText = locked ? "TOVL2:Locked" : "TOVL2:Unlocked";
  TOVL2__LockState state = TOVL2__Locked;
  // The enum value is obtained through gSOAP's own conversion of the qualified name. If that
  // fails, nothing is sent; the initial Locked is only a placeholder and must not go out in place
  // of an unlock.
  if (soap_s2TOVL2__LockState(proxy, stateText, &state) != SOAP_OK) {
    TRACE_ERROR("SetLockState: the state %s cannot be converted", stateText);
    return kTovlStateRequestFailed;
  }
  TOVL2__SetLockStateInput input;
  input.currentPassword = PasswordElement(proxy, currentPassword);
  input.nextPassword = PasswordElement(proxy, nextPassword);
  input.state = state;
  TOVL2__SetLockStateResponse response;
  const int error = proxy->SetLockState(&input, response);
  if (error != SOAP_OK) {
    if (soapError != nullptr) *soapError = error;
    TRACE_ERROR("SetLockState %s FAILURE: SOAP error %d", stateText, error);
    TovlReportFault(proxy, "SetLockState");
    return kTovlStateRequestFailed;
  }
  // Each refusal the printer can name has its own code, so the caller can react to an open cover
  // differently from a wrong password. A value not listed falls back to the general failure, with
  // its number in the trace.
  switch (response.output.result) {
    case TOVL2__LockStateSuccess: TRACE_INFO("SetLockState %s SUCCESS", stateText); return 0;
    case TOVL2__NotInstalled:
      TRACE_ERROR("SetLockState %s FAILURE: no lock installed", stateText);
      return kTovlLockNotInstalled;
    case TOVL2__PasswordProblem:
      TRACE_ERROR("SetLockState %s FAILURE: password problem", stateText);
      return kTovlLockPasswordProblem;
    case TOVL2__PrinterIsBusy:
      TRACE_ERROR("SetLockState %s FAILURE: printer is busy", stateText);
      return kTovlLockPrinterIsBusy;
    case TOVL2__CoverStillOpen:
      TRACE_ERROR("SetLockState %s FAILURE: cover still open", stateText);
      return kTovlLockCoverStillOpen;
    case TOVL2__HardwareFailure:
      TRACE_ERROR("SetLockState %s FAILURE: hardware failure", stateText);
      return kTovlLockHardwareFailure;
    default:
      TRACE_ERROR("SetLockState %s FAILURE: unknown status %d", stateText, static_cast<int>(response.output.result));
      return kTovlStateRequestFailed;
  }
}
