// The monitor's side of the notification library "vlq07AsyncNotify" in the driver directory:
// loads it, binds DisplayMessage and DismissMessage, and calls DisplayMessage from a message
// thread of its own, so that the caller is not held up by the spooler's notification machinery.
// Without the library (or its exports) the thread takes each message and drops it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "NotificationMessage.h"
#include "WorkerThread.h"
#include "win32/Module.h"

class CAsyncNotifyClient : public CWorkerThread {
 public:
  CAsyncNotifyClient();
  ~CAsyncNotifyClient() override;

  // Loads the library (when present) and starts the message thread in every case.
  void Load(const std::u16string& printerName);
  // Stops the message thread, waits (bounded) for running dismiss threads and frees the library.
  // The destructor does the same when the owner did not.
  void Unload();
  // Hands the message to the message thread; returns after at least one second, once the thread
  // has taken it. False when the thread does not run (or stopped before taking it).
  bool ShowMessage(const NotificationMessage& message);
  // Starts the library's DismissMessage on a thread of its own; always true.
  bool Dismiss(const std::u16string& printerName, const std::u16string& clientComputerName, bool isErrorMessage);

  bool IsLibraryBound() const { return m_display != nullptr; }
  // The port now serves the print queue of that name.
  void SetPrinterName(const std::u16string& printerName);
  std::u16string PrinterName();

 private:
  static DWORD MessageThread(CWorkerThread* worker);
  static DWORD DismissThread(LPVOID job);
  // Waits, up to `budgetMs` of the clock in all, for the dismiss threads; true when all ended.
  bool WaitForDismissThreads(DWORD budgetMs);

  DisplayMessageFunction m_display = nullptr;
  DismissMessageFunction m_dismiss = nullptr;
  HMODULE m_module = nullptr;
  NotificationMessage m_pending{};
  std::u16string m_printerName;
  std::int32_t m_taken = 0;

  std::mutex m_showLock;  // one hand-over at a time
  std::mutex m_dismissLock;
  std::vector<HANDLE> m_dismissThreads;
};
