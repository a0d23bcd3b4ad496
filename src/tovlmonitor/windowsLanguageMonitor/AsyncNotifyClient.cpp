#include "AsyncNotifyClient.h"

#include <algorithm>
#include <memory>

#include "com/OleAuto.h"
#include "common/files/DriverFiles.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Handle.h"
#include "win32/Thread.h"
#include "win32/Wait.h"

namespace {

constexpr DWORD kHandOverStepMs = 1000;
constexpr SIZE_T kDismissStackBytes = 32768;
constexpr DWORD kDismissWaitMs = 10000;  // how long Unload waits for dismiss threads in all

// One dismiss request: the library's routine and its own copy of the argument block.
struct DismissJob {
  DismissMessageFunction routine;
  DismissRequest params;
};

template <std::size_t N>
void CopyWide(WCHAR (&to)[N], const WCHAR* from) {
  std::size_t i = 0;
  for (; i + 1 < N && from[i]; ++i) to[i] = from[i];
  to[i] = 0;
}

// Copies at most 63 bytes and the terminator; true when the text was longer.
template <std::size_t N>
bool CopyNarrow(char (&to)[N], const char* from) {
  std::size_t i = 0;
  for (; i + 1 < N && from[i]; ++i) to[i] = from[i];
  to[i] = 0;
  return i + 1 == N && from[i] != 0;
}

}  // namespace

CAsyncNotifyClient::CAsyncNotifyClient() { m_pending.Clear(); }

// A caller that did not unload leaves no thread running on a destroyed object.
CAsyncNotifyClient::~CAsyncNotifyClient() { Unload(); }

void CAsyncNotifyClient::Load(const std::u16string& printerName) {
  m_printerName = printerName;
  m_module = nullptr;
  m_display = nullptr;
  m_dismiss = nullptr;
  BSTR path = GetDriverFilePath(SysAllocString(u"vlq07AsyncNotify.dll"));
  const std::u16string file = path ? std::u16string(path, SysStringLen(path)) : std::u16string();
  SysFreeString(path);
  if (!file.empty() && !win32::ModuleFilePath(file).empty()) {
    m_module = LoadLibraryExW(file.c_str(), nullptr, 0);
    if (m_module) {
      m_display = reinterpret_cast<DisplayMessageFunction>(GetProcAddress(m_module, "DisplayMessage"));
      m_dismiss = reinterpret_cast<DismissMessageFunction>(GetProcAddress(m_module, "DismissMessage"));
      if (!m_display || !m_dismiss) {
        TRACE_ERROR(u"CAsyncNotifyClient::Load: %s lacks DisplayMessage or DismissMessage: messages are dropped",
                    file.c_str());
        m_display = nullptr;
        m_dismiss = nullptr;
        FreeLibrary(m_module);
        m_module = nullptr;
      }
    } else {
      TRACE_ERROR(u"CAsyncNotifyClient::Load: cannot load %s (error %u): messages are dropped", file.c_str(),
                  GetLastError());
    }
  } else {
    TRACE_ERROR(u"CAsyncNotifyClient::Load: %s does not exist: messages are dropped", file.c_str());
  }
  Start(&CAsyncNotifyClient::MessageThread);
}

DWORD CAsyncNotifyClient::MessageThread(CWorkerThread* worker) {
  auto* self = static_cast<CAsyncNotifyClient*>(worker);
  self->SetRunning();
  NotificationMessage message;
  while (self->WaitForWork()) {
    {
      WorkerLockHold hold(*self);
      if (!self->m_running) {
        TRACE_VERBOSE("CAsyncNotifyClient::MessageThread: stop requested");
        break;
      }
      // The library gets a copy: the caller may hand over the next message meanwhile.
      message = self->m_pending;
      self->m_taken = 1;
    }
    if (self->m_display)
      self->m_display(message.printerName, message.clientComputerName, message.portName, message.windowsJobId,
                      message.printerJobId, message.messageNumber, message.severity, message.serviceCode,
                      message.suppliesReorderUrl, message.suppliesReorderUrlBodyText, message.helpUrl);
  }
  self->SetExited();
  return 0;
}

bool CAsyncNotifyClient::ShowMessage(const NotificationMessage& message) {
  std::lock_guard<std::mutex> one(m_showLock);
  bool result = false;
  {
    WorkerLockHold hold(*this);
    if (!m_running) {
      TRACE_ERROR("CAsyncNotifyClient::ShowMessage: the message thread does not run");
    } else {
      CopyWide(m_pending.printerName, message.printerName);
      CopyWide(m_pending.portName, message.portName);
      if (CopyNarrow(m_pending.printerAddress, message.printerAddress))
        TRACE_WARNING("CAsyncNotifyClient::ShowMessage: printer address cut to 63 bytes");
      if (CopyNarrow(m_pending.clientId, message.clientId))
        TRACE_WARNING("CAsyncNotifyClient::ShowMessage: client id cut to 63 bytes");
      m_pending.windowsJobId = message.windowsJobId;
      m_pending.printerJobId = message.printerJobId;
      m_pending.severity = message.severity;
      m_pending.messageNumber = message.messageNumber;
      CopyWide(m_pending.clientComputerName, message.clientComputerName);
      CopyWide(m_pending.serviceCode, message.serviceCode);
      CopyWide(m_pending.suppliesReorderUrl, message.suppliesReorderUrl);
      CopyWide(m_pending.suppliesReorderUrlBodyText, message.suppliesReorderUrlBodyText);
      CopyWide(m_pending.helpUrl, message.helpUrl);
      m_taken = 0;
      SignalWork();
      result = true;
    }
  }
  Sleep(kHandOverStepMs);
  for (;;) {
    {
      WorkerLockHold hold(*this);
      if (!result || m_taken) break;
      if (m_exited || !m_running) {
        // The thread stopped before it took the message: it was not handed over.
        TRACE_ERROR("CAsyncNotifyClient::ShowMessage: the message thread stopped before taking the message");
        result = false;
        break;
      }
    }
    Sleep(kHandOverStepMs);
  }
  return result;
}

DWORD CAsyncNotifyClient::DismissThread(LPVOID job) {
  std::unique_ptr<DismissJob> owned(static_cast<DismissJob*>(job));
  return owned->routine(&owned->params);
}

bool CAsyncNotifyClient::Dismiss(const std::u16string& printerName, const std::u16string& clientComputerName,
                                 bool isErrorMessage) {
  if (!m_dismiss) return true;
  TRACE_INFO(u"CAsyncNotifyClient::Dismiss: printer %s, client %s", printerName.c_str(), clientComputerName.c_str());
  auto job = std::make_unique<DismissJob>();
  std::memset(&job->params, 0, sizeof job->params);
  job->routine = m_dismiss;
  CopyWide(job->params.printerName, printerName.c_str());
  CopyWide(job->params.clientComputerName, clientComputerName.c_str());
  job->params.isErrorMessageDisplayed = isErrorMessage ? 1 : 0;
  std::lock_guard<std::mutex> hold(m_dismissLock);
  // Forget the threads that have ended.
  m_dismissThreads.erase(std::remove_if(m_dismissThreads.begin(), m_dismissThreads.end(),
                                        [](HANDLE thread) {
                                          if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
                                          CloseHandle(thread);
                                          return true;
                                        }),
                         m_dismissThreads.end());
  DWORD threadId = 0;
  HANDLE thread =
      CreateThread(nullptr, kDismissStackBytes, &CAsyncNotifyClient::DismissThread, job.get(), 0, &threadId);
  if (!thread) {
    TRACE_ERROR("CAsyncNotifyClient::Dismiss: CreateThread failed (error %u)", GetLastError());
    return true;
  }
  job.release();
  m_dismissThreads.push_back(thread);
  return true;
}

bool CAsyncNotifyClient::WaitForDismissThreads(DWORD budgetMs) {
  std::lock_guard<std::mutex> hold(m_dismissLock);
  const ULONGLONG deadline = GetTickCount64() + budgetMs;
  std::vector<HANDLE> running;
  for (HANDLE thread : m_dismissThreads) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    if (WaitForSingleObject(thread, left) == WAIT_OBJECT_0) {
      CloseHandle(thread);
    } else {
      running.push_back(thread);
    }
  }
  m_dismissThreads = running;
  const bool allEnded = running.empty();
  return allEnded;
}

void CAsyncNotifyClient::Unload() {
  if (m_thread) Stop();
  if (m_module) {
    if (WaitForDismissThreads(kDismissWaitMs)) {
      FreeLibrary(m_module);
    } else {
      // Freeing the library under a running thread would pull its code away: keep it loaded.
      TRACE_ERROR("CAsyncNotifyClient::Unload: dismiss threads still run; the library stays loaded");
    }
  }
  m_module = nullptr;
  m_display = nullptr;
  m_dismiss = nullptr;
}

void CAsyncNotifyClient::SetPrinterName(const std::u16string& printerName) {
  std::lock_guard<std::mutex> hold(m_dismissLock);
  m_printerName = printerName;
}

std::u16string CAsyncNotifyClient::PrinterName() {
  std::lock_guard<std::mutex> hold(m_dismissLock);
  return m_printerName;
}
