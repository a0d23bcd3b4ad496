// The PrintTicket API: a provider for a queue of the spooler store, and the merge of a delta
// ticket over a base ticket for one scope.
//
// Merging: each "Feature" and "ParameterInit" of the delta's root whose name belongs to the scope
// replaces the base's element of the same name (or is added): the page scope takes the names
// whose keyword part begins with "Page", the document scope also those with "Document", the job
// scope all of them. A base or delta ticket that is not a well-formed print ticket fails with
// E_PRINTTICKET_FORMAT or E_DELTA_PRINTTICKET_FORMAT and an error text. Validation against the
// printer's capabilities is not made here.
// PTOpenProvider and PTMergeAndValidatePrintTicket note their use in the impersonation record
// (win32::NoteThreadTokenUse).
#pragma once

#include "com/OleAuto.h"
#include "com/Stream.h"
#include "printdriver/PrinterUi.h"
#include "win32/WinError.h"

using HPTPROVIDER = HANDLE;

enum EPrintTicketScope {
  kPTPageScope = 0,
  kPTDocumentScope = 1,
  kPTJobScope = 2,
};

enum EDefaultDevmodeType {
  kUserDefaultDevmode = 0,
  kPrinterDefaultDevmode = 1,
};

constexpr HRESULT E_PRINTTICKET_FORMAT = MakeHresult(0x80040003);
constexpr HRESULT E_PRINTCAPABILITIES_FORMAT = MakeHresult(0x80040004);
constexpr HRESULT E_DELTA_PRINTTICKET_FORMAT = MakeHresult(0x80040005);

// The highest schema version the queue's provider supports (1);
// HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME) for a queue the spooler does not know.
HRESULT PTQuerySchemaVersionSupport(PCWSTR pszPrinterName, DWORD* pMaxVersion);
HRESULT PTOpenProvider(PCWSTR pszPrinterName, DWORD dwVersion, HPTPROVIDER* phProvider);
HRESULT PTOpenProviderEx(PCWSTR pszPrinterName, DWORD dwMaxVersion, DWORD dwPrefVersion, HPTPROVIDER* phProvider,
                         DWORD* pUsedVersion);
HRESULT PTCloseProvider(HPTPROVIDER hProvider);
// Reads both tickets from their current positions and writes the merged ticket at the result's
// position. *pbstrErrorMessage (when given) receives a text on a format failure, else null.
HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER hProvider, IStream* pBaseTicket, IStream* pDeltaTicket,
                                      EPrintTicketScope scope, IStream* pResultTicket, BSTR* pbstrErrorMessage);

// The devmode (cbDevmode bytes) as a ticket of the scope, written at the stream's position.
HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER hProvider, ULONG cbDevmode, PDEVMODEW pDevmode,
                                      EPrintTicketScope scope, IStream* pPrintTicket);
// The ticket over the user's devmode (level 9, else the printer's, else the default) or the
// printer's; *ppDevmode is freed with PTReleaseMemory.
HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER hProvider, IStream* pPrintTicket, EDefaultDevmodeType baseDevmodeType,
                                      EPrintTicketScope scope, ULONG* pcbDevmode, PDEVMODEW* ppDevmode,
                                      BSTR* pbstrErrorMessage);
// The printer's capabilities for the ticket (null: the default devmode's).
HRESULT PTGetPrintCapabilities(HPTPROVIDER hProvider, IStream* pPrintTicket, IStream* pCapabilities,
                               BSTR* pbstrErrorMessage);
HRESULT PTReleaseMemory(PVOID pBuffer);
