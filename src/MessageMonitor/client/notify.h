// The notification client's handling of one request from the notification library: the data
// object of its answers, the message box built from the message resource library, and the
// dismiss program that closes or looks for a box.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "spooler/prnasnot.h"
#include "ui/WinUser.h"

// The outcome of one request, and what is answered.
enum ClientAnswerCode : int {
  kAnswerNone = 0,          // not for this computer, or no request text: no answer
  kAnswerOk = 1,            // OK or Retry: button answer 1
  kAnswerOther = 2,         // Cancel or any other close: button answer 2
  kAnswerDismissed = 3,     // a dismissal was carried out: an empty answer
  kAnswerNotShown = 4,      // the request cannot be shown: no answer
  kAnswerDisplayed = 5,     // displayed-query: the box is displayed
  kAnswerNotDisplayed = 6,  // displayed-query: the box is not displayed
};

// The data object of the client's answers: its own copies of the payload and the type.
class CPrintOEMAsyncNotifyDataObject : public IPrintAsyncNotifyDataObject {
 public:
  // A zero size makes no payload copy; a copy that cannot be made leaves E_OUTOFMEMORY.
  CPrintOEMAsyncNotifyDataObject(const BYTE* payload, ULONG size, const PrintAsyncNotificationType& type);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // The failed status unchanged; E_INVALIDARG when all three pointers are null; otherwise a
  // reference for the caller and each given pointer filled (the object keeps ownership).
  STDMETHODIMP AcquireData(BYTE** ppNotificationData, ULONG* pSize, PrintAsyncNotificationType** ppSchema) override;
  STDMETHODIMP ReleaseData() override;

  HRESULT Status() const { return m_status; }

 private:
  virtual ~CPrintOEMAsyncNotifyDataObject();

  HRESULT m_status = S_OK;
  BYTE* m_payload = nullptr;
  ULONG m_size = 0;
  PrintAsyncNotificationType* m_type = nullptr;
  std::atomic<LONG> m_cRef{1};
};

// What one request shows; only the caption, the two string identifiers and the title's library
// shape the box, the buttons follow the box style.
struct ClientMessageBoxContent {
  std::u16string printerName;  // the caption
  std::u16string titleStringId, titleResourceDll;
  std::u16string bodyStringId, bodyResourceDll;
  std::u16string bitmapId, bitmapResourceDll;
  std::u16string buttonStringIds[3];
  std::u16string buttonResourceDll;
};

// The code of one request (the payload as text).
int HandleNotificationRequest(std::u16string_view request);
// The box of a request text (the tags of computer and printer cut already).
int ShowMessageBox(std::u16string_view request, ClientMessageBoxContent& content);
// The message box itself; MB_HELP is added when `helpContext` is not 0.
int ShowMessageBoxIndirect(const std::u16string& text, const std::u16string& caption, UINT style, DWORD helpContext);
// The Help button: opens the knowledge-base page of the help context number.
void MessageBoxHelpCallback(LPHELPINFO helpInfo);
// The knowledge-base address of an error code ("123-45" for 12345).
std::u16string KnowledgeBaseAddress(DWORD code);
// Answers on the channel (codes 0 and 4: E_FAIL, the channel stays as it is) and releases it.
HRESULT SendMessageBoxReply(IPrintAsyncNotifyChannel* channel, int code);
// Runs the dismiss program for the printer and waits for it: the exit code with the query, else 0.
DWORD StartDismissProgram(const std::u16string& printerName, bool query);
