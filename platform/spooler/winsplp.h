// The spooler's side of its plug-ins: the port-monitor function table (MONITOR2) that a language
// monitor returns from InitializePrintMonitor2 and that an underlying port monitor hands it, the
// spooler's MONITORINIT, the serial time-outs of a port, and the router's allocators for
// bidirectional answers.
#pragma once

#include <cstddef>

#include "spooler/winspool.h"
#include "win32/WinTypes.h"

using ACCESS_MASK = DWORD;
using PHANDLE = HANDLE*;
using PBYTE = BYTE*;

typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

typedef struct _POWERBROADCAST_SETTING POWERBROADCAST_SETTING;
typedef struct _MONITORREG MONITORREG, *PMONITORREG;
using HKEYMONITOR = HANDLE;

// What the spooler gives a monitor at initialisation.
typedef struct _MONITORINIT {
  DWORD cbSize;
  HANDLE hSpooler;
  HKEYMONITOR hckRegistryRoot;
  PMONITORREG pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;

// The port functions of a monitor, in the Windows order (cbSize 184 on a 64-bit system).
typedef struct _MONITOR2 {
  DWORD cbSize;
  BOOL (*pfnEnumPorts)
  (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  BOOL (*pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
  BOOL (*pfnOpenPortEx)
  (HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
   struct _MONITOR2* pMonitor2);
  BOOL (*pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
  BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL (*pfnEndDocPort)(HANDLE hPort);
  BOOL (*pfnClosePort)(HANDLE hPort);
  BOOL (*pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL (*pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
  BOOL (*pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL (*pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL (*pfnGetPrinterDataFromPort)
  (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer, LPWSTR lpOutBuffer,
   DWORD cbOutBuffer, LPDWORD lpcbReturned);
  BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
  BOOL (*pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
  DWORD (*pfnXcvDataPort)
  (HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData,
   PDWORD pcbOutputNeeded);
  BOOL (*pfnXcvClosePort)(HANDLE hXcv);
  void (*pfnShutdown)(HANDLE hMonitor);
  DWORD (*pfnSendRecvBidiDataFromPort)
  (HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction, PBIDI_REQUEST_CONTAINER pReqData,
   PBIDI_RESPONSE_CONTAINER* ppResData);
  DWORD (*pfnNotifyUsedPorts)(HANDLE hMonitor, DWORD cPorts, PCWSTR* ppszPorts);
  DWORD (*pfnNotifyUnusedPorts)(HANDLE hMonitor, DWORD cPorts, PCWSTR* ppszPorts);
  DWORD (*pfnPowerEvent)(HANDLE hMonitor, DWORD event, POWERBROADCAST_SETTING* pSettings);
} MONITOR2, *PMONITOR2, *LPMONITOR2;

static_assert(sizeof(MONITOR2) == 184, "MONITOR2 keeps the 64-bit Windows layout");

// The entry point of a monitor module.
using PFN_InitializePrintMonitor2 = LPMONITOR2 (*)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

// Memory of bidirectional answers. A monitor allocates the response container (with room for
// Count answers) and each answer's data with these; the spooler frees them once the answer has
// been handed on. RouterFreeBidiResponseContainer also frees the schema texts and data blocks of
// its answers that were allocated with RouterAllocBidiMem.
PBIDI_RESPONSE_CONTAINER RouterAllocBidiResponseContainer(DWORD Count);
LPVOID RouterAllocBidiMem(std::size_t NumBytes);
DWORD RouterFreeBidiResponseContainer(PBIDI_RESPONSE_CONTAINER pData);
void RouterFreeBidiMem(LPVOID pMemPointer);

namespace spooler {
// The router's allocations still alive in this process (containers and data blocks), so that a
// test catches an answer that was never freed, and the number of frees of memory the router did
// not hand out (or handed out and took back already).
std::size_t LiveBidiAllocations();
std::size_t BadBidiFrees();
}  // namespace spooler

#include "spooler/prnasnot.h"

// Opens a conversation on a queue or connection of the store, inside the spooler's process (see
// prnasnot.h): HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) for a printer the store does not
// know, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) when the spooler service does not run in this
// process. The broker keeps a reference to the callback until the conversation has ended; the
// caller owns the one reference of the channel it receives.
HRESULT RouterCreatePrintAsyncNotificationChannel(PCWSTR pName, PrintAsyncNotificationType* pNotificationType,
                                                  PrintAsyncNotifyUserFilter eUserFilter,
                                                  PrintAsyncNotifyConversationStyle eConversationStyle,
                                                  IPrintAsyncNotifyCallback* pCallback,
                                                  IPrintAsyncNotifyChannel** ppIAsynchNotification);
