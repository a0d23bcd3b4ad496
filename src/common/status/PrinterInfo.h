// The printer information record: everything the language monitor knows about one printer. The
// monitor fills it and writes it as the PrinterInfo document; every other deliverable builds a
// record with the same record name and reads the text back. The record is also the base of the
// supplies record and of the printer information versions 1 to 3, which reuse its members, its
// element operations and its word tables to write other documents.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "common/status/StatusDocument.h"
#include "xml/msxml6.h"

class CPrinterInfo {
 public:
  // Record name "PrinterInfo".
  CPrinterInfo();
  // Record name as given (for example "PrinterInfo2" or "PrinterSupplies2").
  explicit CPrinterInfo(CComBSTR recordName);
  virtual ~CPrinterInfo();

  // The PrinterInfo document; a null BSTR when it could not be built. COM must already be
  // initialised on the calling thread.
  virtual CComBSTR WriteXml();
  // Reads a PrinterInfo document into the members. A text that is not well-formed XML changes
  // nothing; a failure part-way keeps what was read before it. Throws only when COM cannot be
  // initialised (the bare HRESULT of CoInitializeGuard).
  virtual void ReadXml(CComBSTR xml);
  virtual void SetSaveToDisk(bool save);

  // Sets PrinterAddress; the caller sets PortType and USBPCD itself.
  void SetPortAddressText(std::u16string address);

  // Element appends: the indentation "\n\t" and an element with one text node. Each returns the
  // HRESULT of its DOM steps and throws nothing for a DOM failure.
  // Under RootElement of Document: the number in signed decimal, or the text up to its first null.
  HRESULT AppendNumberElement(CComBSTR name, int value);
  HRESULT AppendTextElement(CComBSTR name, std::u16string text);
  // Under a parent of the caller's choosing, in a document of the caller's choosing.
  HRESULT AppendStringElement(IXMLDOMDocument* document, IXMLDOMElement* parent, CComBSTR name, std::u16string text);
  HRESULT AppendIntElement(IXMLDOMDocument* document, IXMLDOMElement* parent, CComBSTR name, int value);

  // Element reads from Document at the path RecordName "/" name: S_OK, S_FALSE when there is no
  // such element (value untouched), or the failing HRESULT of the DOM. ReadIntElement throws the
  // conversion's std::exception for a text that is not a 32-bit number.
  HRESULT ReadIntElement(CComBSTR name, int& value);
  HRESULT ReadStringElement(CComBSTR name, std::u16string& value);

  // Word tables.
  std::u16string GetPrinterStateName();         // of PrinterStatus: 2 "Ready" ... 7 "Shutdown", else "Unavailable"
  std::u16string GetSupplyStateName(int code);  // 0 "NoSupply", 999999 "SupplyNotSupported", else "Unknown"
  std::u16string GetInstalledName(int flag);    // 0 "None", else "Installed"

  int PrinterStatus{};
  int PortType{};
  bool USBPCD{};
  std::u16string PrinterAddress = u"0.0.0.0";
  int MessageNumber{};
  int OptionRewritable{};
  int PrintRibbonType{};
  int RibbonRemaining{};
  int RibbonPartNumber{};
  int UVCurableRibbon{};
  std::string RibbonDescription;
  std::u16string RibbonLotCode, RibbonSerialNumber;
  int RibbonRegionCode{};
  int RetransferFilmSupplyCode{}, RetransferFilmPercentRemaining{}, RetransferFilmPartNumber{};
  std::u16string RetransferFilmLotCode, RetransferFilmSerialNumber;
  int RetransferHeaterPercentReady{};
  std::u16string PrinterModel, PrinterSerialNumber;
  int Duplex{};
  std::u16string Magstripe = u"None", Smartcard = u"None";
  std::u16string FirmwareNumber, EmbosserFirmwareNumber, MultiHopperVersion;
  int OptionPrinterBarcodeReader{};
  int Color300x300{}, Color300x600{}, Monochrome300x300{}, Monochrome300x600{}, Monochrome300x1200{},
      Fluorescent300x300{}, Luster300x300{}, Luster600x600{}, Topcoat300x300{}, Color600x300{}, Color600x600{},
      Monochrome600x300{}, Monochrome600x600{}, Topcoat600x600{}, Fluorescent600x600{};
  int ConnectionProtocol{};
  int TOVL1{}, TOVL2{}, TOVL1Secure{}, TOVL2Secure{};
  int ExceptionSlot{}, Inputhopper{}, Outputhopper{}, Rejecthopper{}, SixInputhopper{}, ThreeInputThreeOutputHopper{},
      ThreeInputHopper{};
  int InputHopperType{};
  int HopperAutoDetect{}, Locks{};
  int Indent{};
  int MagstripeAamvaEncoding{}, MagstripeSaflokEncoding{}, MagstripeTimeloxEncoding{}, MagstripeVingEncoding{};
  int SmartCardContactSwitch{}, SmartCardDualiDeAbcm{}, SmartCardTunnel{};
  int ObscureBlackPanel{};
  int EmbossModule{};
  int EmbossModuleIndent{}, EmbossModuleTop{}, EmbossModuleLocks{};
  int IndentRibbonType{}, IndentRibbonRemaining{}, IndentRibbonPartNumber{};
  std::u16string IndentRibbonLotCode, IndentRibbonSerialNumber;
  int TopperRibbonType{}, TopperRibbonRemaining{}, TopperRibbonPartNumber{};
  std::u16string TopperRibbonLotCode, TopperRibbonSerialNumber;
  int PrinterMode{}, PowerState{}, JobQueueState{}, LockState{}, PrintHead{};
  int OptionSecondaryMagstripeJIS{};
  int TactileImpresserFoilType{}, TactileImpresser{}, TactileImpresserFoilRemaining{}, TactileImpresserPartNumber{};
  std::u16string TactileImpresserLotCode, TactileImpresserSerialNumber;
  int LaminatorHeaterPercentReady{};
  int L1Laminate{}, L1LaminateType{}, L1LaminateRemaining{}, L1LaminatePartNumber{};
  std::u16string L1LaminateLotCode, L1LaminateSerialNumber;
  int L2Laminate{}, L2LaminateType{}, L2LaminateRemaining{}, L2LaminatePartNumber{};
  std::u16string L2LaminateLotCode, L2LaminateSerialNumber;
  std::u16string LaminatorFirmwareVersion;
  int LaminatorImpresser{}, LaminatorScanner{}, CustomMonoChromePanelSupport{}, LaserModule{},
      LaserVisionRegistration{};
  std::u16string LaserVersion;
  int Cloaking{}, Kiosk{}, RearPick{}, MagstripeModule{}, UVCureModule{};
  std::vector<std::u16string> RibbonSequence;
  bool SaveToDisk{};
  // The document being written or read, its root while it is written, and the element an append
  // operation is filling: set only during one WriteXml or ReadXml call.
  CComPtr<IXMLDOMDocument2> Document;
  CComPtr<IXMLDOMElement> RootElement;
  CComPtr<IXMLDOMElement> CurrentElement;
  // Root element name of the documents and first step of every read path.
  CComBSTR RecordName;
  int PrintEngineType{};
  int EnhancedDTCPrinter{};
  // How the last ReadXml ended: S_OK, or the HRESULT of the failure it caught (a text that is
  // not well-formed XML, a number element that is no number: E_FAIL).
  HRESULT ReadResult = S_OK;

 protected:
  // The constructors' last step: copies the record name. Every other member already holds its
  // initial value from its declaration.
  void Reset(CComBSTR recordName);
  // Builds a document of `form` with Document, RootElement and CurrentElement (see
  // WriteStatusDocument); `appendElements` throws for a failure.
  CComBSTR WriteDocument(const StatusDocumentForm& form, const std::function<void()>& appendElements);
  // The frame of the readers: enters the COM scope, loads `xml` into Document, reads PrinterStatus
  // and, unless it is then 1, lets `readOthers` read the other members (it throws for a failure).
  // Every failure is caught and traced; a text that is not well-formed XML changes nothing.
  void ReadDocument(BSTR xml, const std::function<void()>& readOthers);
  // Releases and clears Document, RootElement and CurrentElement.
  void ReleaseDocument();
  // Appends RibbonSequenceNumber with the number of entries, then one text element per entry of
  // RibbonSequence, named RibbonSequence_0000, RibbonSequence_0001, ...; a failure goes to
  // ThrowHrError.
  void AppendRibbonSequence();

 private:
  void ReadRibbonSequence();
};
