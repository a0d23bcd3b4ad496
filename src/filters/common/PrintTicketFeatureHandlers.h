// The handlers of the driver's own print-ticket features: each is bound to a ticket document
// (built after the ticket is loaded), reads the selected option of its feature as a position in
// its option table, and most replace the feature with a given option. Options are compared whole
// and case-sensitively; written options carry the private prefix "ns0000:". The colour
// adjustment, print mode and lamination handlers have files of their own.
//
// Read results when the ticket lacks the feature: HRESULT_FROM_WIN32(ERROR_NOT_FOUND); when the
// lookup fails otherwise: its HRESULT; when the option is not in the table: per handler, below.
// A null out argument gives E_POINTER. Write gives E_INVALIDARG, with the ticket untouched, for
// an index outside the handler's options, else S_OK or the first failing step's HRESULT.
#pragma once

#include "common/printschema/PrintTicketHandler.h"
#include "filters/common/FilterPrintTicketHandler.h"

// Option records: one option index and the questions the filters ask about it.
class OptionValueRecord {
 public:
  virtual ~OptionValueRecord() = default;
  LONG _index = 0;
};

// "DocumentEncodeOnly": "OFF", "All", "Front", "Back".
class EncodeOnlyOption : public OptionValueRecord {
 public:
  virtual bool IsAll() const { return _index == 1; }
  virtual bool IsFront() const { return _index == 2; }
  virtual bool IsBack() const { return _index == 3; }
};

// "DocumentObscureBlackPanel": "OFF", "Both", "Front", "Back".
class ObscureBlackPanelOption : public OptionValueRecord {
 public:
  virtual bool IsOff() const { return _index == 0; }
  virtual bool IsBoth() const { return _index == 1; }
  virtual bool IsFront() const { return _index == 2; }
  virtual bool IsBack() const { return _index == 3; }
};

// "JobEmbosserTopping": "On", "Off".
class EmbosserToppingOption : public OptionValueRecord {
 public:
  virtual bool IsOn() const { return _index == 0; }
};

// "JobLaminatorImpressCard": "None", "Front", "Back".
class LaminatorImpressCardOption : public OptionValueRecord {
 public:
  virtual bool IsFront() const { return _index == 1; }
};

// The retransfer passes of the two sides.
struct RetransferPassSettings {
  LONG front = 0;
  LONG back = 0;
};

// "JobRibbonPanels" for print engine 1 (retransfer), else "JobSplitRibbonPanels"; the 19 split
// modes "No" ... "CMYK_front_CMYKi_back". An option not in the table: not found. The index
// changes only on success.
class SplitRibbonPanelsPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(LONG printEngine, LONG* index);
};

// "JobUseThreeInputThreeOutputHopperSlot" when built with the flag, else "JobUseMultiHopperSlot";
// "HopperException", "Hopper1" ... "Hopper6". An option not in the table: E_INVALIDARG; the index
// changes only on success. Write also ends with a failed removal of the old feature.
class HopperSlotPrintTicketHandler : public PrintTicketHandler {
 public:
  HopperSlotPrintTicketHandler(IXMLDOMDocument2* ticket, bool threeInputThreeOutputHopper);
  virtual HRESULT Read(LONG* index);
  virtual HRESULT Write(LONG index);

 private:
  bool _threeInputThreeOutputHopper;
  CComBSTR _featureName;
};

// "DocumentColorMode": "UseDefaultWorkFlow", "ICCWorkFlow", "VividWorkFlow",
// "LegacyPVKWWorkFlow", "LegacyPV410LUTWorkFlow", "AdobeRGBWorkFlow"; any other feature name
// ("DocumentColorModeDS"): "UseDefaultWorkFlow", "ICCWorkFlow", "VividWorkFlow",
// "NQ_HXWorkFlow", "CustomWorkFlow". Read sets 0 first; an option not in the table: S_OK, 0.
class ColorModePrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(BSTR featureName, LONG* index);
  virtual HRESULT Write(BSTR featureName, LONG index);
};

// "JobImpressCard" or "JobLaminatorImpressCard": "None", "Front", "Back". Read sets 0 first; an
// option not in the table: S_OK, 0.
class ImpressCardPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(BSTR featureName, LONG* index);
  virtual HRESULT Write(BSTR featureName, LONG index);
};

// "JobEmbosserTopping": "On", "Off". An option not in the table leaves the index; S_OK, or
// E_FAIL when the index it leaves is neither 0 nor 1.
class EmbosserToppingPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(EmbosserToppingOption* option);
  virtual HRESULT Write(const EmbosserToppingOption* option);
};

// "JobRetransferPassFront" for the front, else "JobRetransferPassBack". Read sets the side's
// value to 1 when the option is "ON" (code units), else 0, and leaves it on a failure; Write
// takes the side's value as an index into "No", "Firstpass", "SecondPass", "ThirdPass".
class RetransferPassPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(bool front, RetransferPassSettings* settings);
  virtual HRESULT Write(bool front, const RetransferPassSettings* settings);
};

// "DocumentEncodeOnly": "OFF", "All", "Front", "Back". Read sets 0 first; an option not in the
// table: E_INVALIDARG.
class EncodeOnlyPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(EncodeOnlyOption* option);
  virtual HRESULT Write(const EncodeOnlyOption* option);
};

// "DocumentObscureBlackPanel": "OFF", "Both", "Front", "Back". As the encode-only handler.
class ObscureBlackPanelPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(ObscureBlackPanelOption* option);
  virtual HRESULT Write(const ObscureBlackPanelOption* option);
};

// "DocumentCardEjectSide": "Default", "Front", "Back". As the encode-only handler.
class CardEjectSidePrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(LONG* index);
  virtual HRESULT Write(LONG index);
};

// A document feature with the options "OFF", "ON" ("DocumentPrintBlackImagePixelsUsingMonochrome",
// "DocumentPrintBlack1BPP", "PageApplyTopcoatToTextAndGraphicsOnly"). Takes the feature name
// over and frees it before returning. As the encode-only handler.
class DocumentOptionPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(BSTR featureName, LONG* index);
  virtual HRESULT Write(BSTR featureName, LONG index);
};

// "JobRewriteCard": "OFF", "ON". Read sets 0 first; an option not in the table: E_INVALIDARG.
class RewriteCardPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(LONG* index);
};

// "PageOrientation" (a public keyword): "Landscape", "Portrait". Read overwrites the caller's
// preset orientation only with a found option of the table; nothing else is reported. E_FAIL
// for a null record, or when the orientation is neither 0 nor 1 at the end.
class PageOrientationPTHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(LONG* orientation);
};

// "PageFlipFront": "None", "Flipped". An option not in the table: E_INVALIDARG; the index changes
// only on success.
class PageFlipFrontPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(LONG* index);
  virtual HRESULT Write(LONG index);
};

// "PageFlipBack": as the front's handler.
class PageFlipBackPrintTicketHandler : public PrintTicketHandler {
 public:
  using PrintTicketHandler::PrintTicketHandler;
  virtual HRESULT Read(LONG* index);
  virtual HRESULT Write(LONG index);
};

// The job's copy count, the public parameter "JobCopiesAllDocuments" (its "ParameterInit"),
// read with the ticket's own prefixes. The count changes only on success; a missing parameter:
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
class CopiesPrintTicketHandler : public FilterPrintTicketHandler {
 public:
  using FilterPrintTicketHandler::FilterPrintTicketHandler;
  virtual HRESULT Read(ULONG* copies);
};
