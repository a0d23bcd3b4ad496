/*
 * Holds a print ticket provider open for one printer and merges tickets through it, acting as the
 * given user while it opens the provider and during each merge. The constructor only traces a
 * failure and leaves the provider null, whereas a failed merge is thrown as a plain HRESULT.
 */
#include "filters/common/FilterHelpers.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

// The impersonation of one block of calls.
class ImpersonationScope {
 public:
  // A null token means that the calls run under the thread's present identity, and then nothing is
  // reverted either.
  explicit ImpersonationScope(HANDLE token) : active_(token != nullptr) {
    if (active_) ImpersonateUser(token);
  }
  ~ImpersonationScope() {
    if (active_) RevertImpersonation();
  }
  // A copy would revert the impersonation a second time, so copying is ruled out.
  ImpersonationScope(const ImpersonationScope&) = delete;
  ImpersonationScope& operator=(const ImpersonationScope&) = delete;

 private:
  bool active_;
};

}  // namespace

PrintTicketApiSession::PrintTicketApiSession(const std::u16string& printerName, HANDLE userToken)
    : _userToken(userToken) {
  // Covers both provider calls and ends with the constructor.
  ImpersonationScope scope(userToken);
  DWORD maxVersion = 0;
  HRESULT hr = PTQuerySchemaVersionSupport(printerName.c_str(), &maxVersion);
  if (FAILED(hr))
    TRACE_ERROR("PTQuerySchemaVersionSupport %s failed (0x%08X)", win32::Utf16ToUtf8(printerName).c_str(),
                static_cast<unsigned>(hr));
  DWORD usedVersion = 0;
  hr = PTOpenProviderEx(printerName.c_str(), maxVersion, maxVersion, &_provider, &usedVersion);
  if (FAILED(hr)) {
    TRACE_ERROR("PTOpenProviderEx %s failed (0x%08X)", win32::Utf16ToUtf8(printerName).c_str(),
                static_cast<unsigned>(hr));
    _provider = nullptr;
  }
}

PrintTicketApiSession::~PrintTicketApiSession() {
  const HRESULT hr = PTCloseProvider(_provider);
  if (FAILED(hr)) TRACE_ERROR("PTCloseProvider failed (0x%08X)", static_cast<unsigned>(hr));
}

void PrintTicketApiSession::MergeAndValidatePrintTicket(IStream* baseTicket, IStream* deltaTicket,
                                                        EPrintTicketScope scope, IStream* result) {
  ImpersonationScope impersonation(_userToken);
  BSTR error = nullptr;
  const HRESULT hr = PTMergeAndValidatePrintTicket(_provider, baseTicket, deltaTicket, scope, result, &error);
  // The message is copied before its BSTR is freed, because the trace below still needs it.
  const std::string text = error ? win32::Utf16ToUtf8(std::u16string_view(error, SysStringLen(error))) : std::string();
  SysFreeString(error);
  if (FAILED(hr)) {
    TRACE_ERROR("PTMergeAndValidatePrintTicket failed (0x%08X): %s", static_cast<unsigned>(hr), text.c_str());
    // Leaving by the throw also runs the scope's destructor, so the impersonation ends on this
    // path too.
    throw hr;
  }
}
