// The feature handlers of the print-ticket provider move settings between the devmode and the
// print ticket and declare them in the print capabilities. The colour-adjustment handler moves
// the five colour-adjustment values.
#pragma once

#include "com/Unknwn.h"
#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "common/status/PrinterInfo.h"
#include "printdriver/PrinterUi.h"
#include "xml/msxml6.h"

inline constexpr DWORD kMinimumDevModeSize = 220;

class IDevModePrintTicketConverter {
 public:
  IDevModePrintTicketConverter() = default;
  virtual ~IDevModePrintTicketConverter();
  IDevModePrintTicketConverter(const IDevModePrintTicketConverter&) = delete;
  IDevModePrintTicketConverter& operator=(const IDevModePrintTicketConverter&) = delete;

  // The ticket's values over the devmode's, stored in the devmode.
  virtual HRESULT ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG devModeSize, PDEVMODEW devMode,
                                              ULONG privateSize, PVOID privatePart);
  // The devmode's values into the ticket.
  virtual HRESULT ConvertDevModeToPrintTicket(ULONG devModeSize, PDEVMODEW devMode, ULONG privateSize,
                                              PVOID privatePart, IXMLDOMDocument2* ticket);
  virtual HRESULT CompletePrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) = 0;
  // Keeps the class driver's helper (IPrintCoreHelperUni) with a reference of its own.
  virtual HRESULT PublishPrintTicketHelperInterface(IUnknown* helper);
  virtual HRESULT ValidatePrintTicket(IXMLDOMDocument2* ticket);
  virtual HRESULT ReadDevModeSettings(PDEVMODEW devMode, ULONG devModeSize, PVOID privatePart, ULONG privateSize,
                                      ColorAdjustmentSettings* settings) = 0;
  virtual HRESULT ReadPrintTicketSettings(IXMLDOMDocument2* ticket, ColorAdjustmentSettings* settings) = 0;
  virtual HRESULT WriteDevModeSettings(const ColorAdjustmentSettings* settings, PDEVMODEW devMode, ULONG devModeSize,
                                       PVOID privatePart, ULONG privateSize) = 0;
  virtual HRESULT WritePrintTicketSettings(const ColorAdjustmentSettings* settings, IXMLDOMDocument2* ticket) = 0;

  IPrintCoreHelperUni* Helper() const { return _helper; }

 protected:
  IPrintCoreHelperUni* _helper = nullptr;
};

class CColorAdjustmentDevModePrintTicketConverter : public IDevModePrintTicketConverter {
 public:
  CColorAdjustmentDevModePrintTicketConverter() = default;

  HRESULT CompletePrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) override;
  HRESULT ReadDevModeSettings(PDEVMODEW devMode, ULONG devModeSize, PVOID privatePart, ULONG privateSize,
                              ColorAdjustmentSettings* settings) override;
  HRESULT ReadPrintTicketSettings(IXMLDOMDocument2* ticket, ColorAdjustmentSettings* settings) override;
  HRESULT WriteDevModeSettings(const ColorAdjustmentSettings* settings, PDEVMODEW devMode, ULONG devModeSize,
                               PVOID privatePart, ULONG privateSize) override;
  HRESULT WritePrintTicketSettings(const ColorAdjustmentSettings* settings, IXMLDOMDocument2* ticket) override;

 private:
  CPrinterInfo _printer;
  bool _pooled = false;
};
