/*
 * Writes a printer record as an XML document and reads such a document back, both driven by one
 * table that pairs an element name with the member holding its value. Writing walks the table and
 * appends in its order; reading walks the same table but finds each element by path. PrinterStatus
 * stays outside the table because the value 1 ends both directions right after it. The DOM
 * pointers are members, shared by the document frame and the element operations it calls back
 * into. Failures inside those callbacks travel as exceptions, which the reading frame turns into
 * ReadResult.
 */
#include "common/status/PrinterInfo.h"

#include <climits>
#include <map>

#include "common/status/PrinterInfoNames.h"
#include "common/status/StatusDocument.h"
#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"
#include "win32/Format.h"

namespace {

// How one element of the PrinterInfo document travels.
enum class Kind {
  // A missing element leaves the member as it was: ReadIntElement then returns S_FALSE, which is a
  // success code and throws nothing.
  Number,       // an int member, written and read
  Text,         // a text member, written and read
  Flag,         // USBPCD: written as 0 or 1; read as a number, a missing element making it false
  ZeroDefault,  // PrintEngineType: a missing element reads as 0
  WriteOnly,    // RibbonRegionCode: written, never read back
  Sequence,     // RibbonSequenceNumber followed by one element per RibbonSequence entry
};

// One row of the table. The kind decides which member pointer is set: `number` for Number,
// ZeroDefault and WriteOnly, `text` for Text, and neither for Flag and Sequence, whose members the
// switches name directly. WriteXml and ReadXml dereference the pointer without a null check, so
// kind and pointer must agree in each new row.
struct Element {
  // Holds the address of the name constant, not a copy, so the constant has to live as long as the
  // table. The string itself is read when a document is written or read.
  const CComBSTR* name;
  Kind kind;
  int CPrinterInfo::*number;
  std::u16string CPrinterInfo::*text;
};

// The row keeps the address of `name`, so pass a named constant here; a temporary would leave a
// dangling pointer in the table.
Element N(const CComBSTR& name, int CPrinterInfo::*member) { return {&name, Kind::Number, member, nullptr}; }
Element T(const CComBSTR& name, std::u16string CPrinterInfo::*member) { return {&name, Kind::Text, nullptr, member}; }

using P = CPrinterInfo;

// The elements of the document after PrinterStatus, in document order.
const Element kElements[] = {
    N(kNameMessageNumber, &P::MessageNumber),
    N(kNameJobQueueState, &P::JobQueueState),
    N(kNamePowerState, &P::PowerState),
    N(kNameLocks, &P::Locks),
    N(kNameLockState, &P::LockState),
    N(kNamePortType, &P::PortType),
    {&kNameUSBPCD, Kind::Flag, nullptr, nullptr},
    N(kNameOptionRewritable, &P::OptionRewritable),
    T(kNamePrinterAddress, &P::PrinterAddress),
    T(kNamePrinterModel, &P::PrinterModel),
    T(kNamePrinterSerialNumber, &P::PrinterSerialNumber),
    T(kNameFirmwareNumber, &P::FirmwareNumber),
    N(kNameConnectionProtocol, &P::ConnectionProtocol),
    T(kNameMagstripe, &P::Magstripe),
    N(kNameOptionSecondaryMagstripeJIS, &P::OptionSecondaryMagstripeJIS),
    T(kNameSmartcard, &P::Smartcard),
    N(kNameDuplex, &P::Duplex),
    N(kNameInputHopperType, &P::InputHopperType),
    N(kNameHopperAutoDetect, &P::HopperAutoDetect),
    N(kNamePrintHead, &P::PrintHead),
    N(kNameFluorescent300x300, &P::Fluorescent300x300),
    N(kNameLuster300x300, &P::Luster300x300),
    N(kNameLuster600x600, &P::Luster600x600),
    N(kNameColor300x300, &P::Color300x300),
    N(kNameColor300x600, &P::Color300x600),
    N(kNameMonochrome300x300, &P::Monochrome300x300),
    N(kNameMonochrome300x600, &P::Monochrome300x600),
    N(kNameMonochrome300x1200, &P::Monochrome300x1200),
    N(kNameTopcoat300x300, &P::Topcoat300x300),
    N(kNameTopcoat600x600, &P::Topcoat600x600),
    N(kNameFluorescent600x600, &P::Fluorescent600x600),
    N(kNameColor600x600, &P::Color600x600),
    N(kNameColor600x300, &P::Color600x300),
    N(kNameMonochrome600x600, &P::Monochrome600x600),
    N(kNameMonochrome600x300, &P::Monochrome600x300),
    N(kNameEmbossModule, &P::EmbossModule),
    T(kNameEmbosserFirmwareNumber, &P::EmbosserFirmwareNumber),
    T(kNameMultiHopperVersion, &P::MultiHopperVersion),
    N(kNameLaminatorHeaterPercentReady, &P::LaminatorHeaterPercentReady),
    T(kNameLaminatorFirmwareVersion, &P::LaminatorFirmwareVersion),
    N(kNameL1Laminate, &P::L1Laminate),
    N(kNameL2Laminate, &P::L2Laminate),
    N(kNameLaminatorImpresser, &P::LaminatorImpresser),
    N(kNameLaminatorScanner, &P::LaminatorScanner),
    N(kNameTactileImpresser, &P::TactileImpresser),
    N(kNameOptionPrinterBarcodeReader, &P::OptionPrinterBarcodeReader),
    N(kNameRetransferHeaterPercentReady, &P::RetransferHeaterPercentReady),
    N(kNameKiosk, &P::Kiosk),
    N(kNameRearPick, &P::RearPick),
    N(kNameLaserModule, &P::LaserModule),
    N(kNameLaserVisionRegistration, &P::LaserVisionRegistration),
    T(kNameLaserVersion, &P::LaserVersion),
    N(kNameObscureBlackPanel, &P::ObscureBlackPanel),
    N(kNameCloaking, &P::Cloaking),
    N(kNameIndent, &P::Indent),
    N(kNameUVCureModule, &P::UVCureModule),
    N(kNamePrintRibbonType, &P::PrintRibbonType),
    N(kNameRibbonRemaining, &P::RibbonRemaining),
    T(kNameRibbonSerialNumber, &P::RibbonSerialNumber),
    T(kNameRibbonLotCode, &P::RibbonLotCode),
    N(kNameRibbonPartNumber, &P::RibbonPartNumber),
    {&kNameRibbonRegionCode, Kind::WriteOnly, &P::RibbonRegionCode, nullptr},
    N(kNameUVCurableRibbon, &P::UVCurableRibbon),
    {&kNamePrintEngineType, Kind::ZeroDefault, &P::PrintEngineType, nullptr},
    N(kNameEnhancedDTCPrinter, &P::EnhancedDTCPrinter),
    N(kNameRetransferFilmSupplyCode, &P::RetransferFilmSupplyCode),
    N(kNameRetransferFilmPartNumber, &P::RetransferFilmPartNumber),
    N(kNameRetransferFilmPercentRemaining, &P::RetransferFilmPercentRemaining),
    T(kNameRetransferFilmSerialNumber, &P::RetransferFilmSerialNumber),
    T(kNameRetransferFilmLotCode, &P::RetransferFilmLotCode),
    N(kNameIndentRibbonType, &P::IndentRibbonType),
    N(kNameIndentRibbonRemaining, &P::IndentRibbonRemaining),
    N(kNameIndentRibbonPartNumber, &P::IndentRibbonPartNumber),
    N(kNameTopperRibbonType, &P::TopperRibbonType),
    N(kNameTopperRibbonRemaining, &P::TopperRibbonRemaining),
    N(kNameL1LaminateType, &P::L1LaminateType),
    N(kNameL1LaminateRemaining, &P::L1LaminateRemaining),
    T(kNameL1LaminateSerialNumber, &P::L1LaminateSerialNumber),
    T(kNameL1LaminateLotCode, &P::L1LaminateLotCode),
    N(kNameL1LaminatePartNumber, &P::L1LaminatePartNumber),
    N(kNameL2LaminateType, &P::L2LaminateType),
    N(kNameL2LaminateRemaining, &P::L2LaminateRemaining),
    T(kNameL2LaminateSerialNumber, &P::L2LaminateSerialNumber),
    T(kNameL2LaminateLotCode, &P::L2LaminateLotCode),
    N(kNameL2LaminatePartNumber, &P::L2LaminatePartNumber),
    N(kNameTactileImpresserFoilType, &P::TactileImpresserFoilType),
    N(kNameTactileImpresserFoilRemaining, &P::TactileImpresserFoilRemaining),
    T(kNameTactileImpresserSerialNumber, &P::TactileImpresserSerialNumber),
    T(kNameTactileImpresserLotCode, &P::TactileImpresserLotCode),
    N(kNameTactileImpresserPartNumber, &P::TactileImpresserPartNumber),
    N(kNameInputhopper, &P::Inputhopper),
    {&kNameRibbonSequenceNumber, Kind::Sequence, nullptr, nullptr},
    N(kNameTOVL1, &P::TOVL1),
    N(kNameTOVL2, &P::TOVL2),
    N(kNameTOVL1Secure, &P::TOVL1Secure),
    N(kNameTOVL2Secure, &P::TOVL2Secure),
    N(kNameExceptionSlot, &P::ExceptionSlot),
    N(kNameSixInputhopper, &P::SixInputhopper),
    N(kNameThreeInputThreeOutputHopper, &P::ThreeInputThreeOutputHopper),
    N(kNameOutputhopper, &P::Outputhopper),
    N(kNameRejecthopper, &P::Rejecthopper),
    N(kNameMagstripeAamvaEncoding, &P::MagstripeAamvaEncoding),
    N(kNameMagstripeSaflokEncoding, &P::MagstripeSaflokEncoding),
    N(kNameMagstripeTimeloxEncoding, &P::MagstripeTimeloxEncoding),
    N(kNameMagstripeVingEncoding, &P::MagstripeVingEncoding),
    N(kNameSmartCardContactSwitch, &P::SmartCardContactSwitch),
    N(kNameSmartCardDualiDeAbcm, &P::SmartCardDualiDeAbcm),
    N(kNameSmartCardTunnel, &P::SmartCardTunnel),
    N(kNameEmbossModuleIndent, &P::EmbossModuleIndent),
    N(kNameEmbossModuleTop, &P::EmbossModuleTop),
    N(kNameEmbossModuleLocks, &P::EmbossModuleLocks),
    N(kNamePrinterMode, &P::PrinterMode),
    N(kNameCustomMonoChromePanelSupport, &P::CustomMonoChromePanelSupport),
};

// The element name of a ribbon sequence entry: RibbonSequence_0000, RibbonSequence_0001, ...
std::u16string SequenceEntryName(int index) { return win32::FormatWide(u"%s_%04d", kNameRibbonSequence.m_str, index); }

// The index of a ribbon sequence entry's element name, or -1 for any other name.
int SequenceEntryIndex(const std::u16string& name) {
  const std::u16string prefix = std::u16string(kNameRibbonSequence.m_str) + u"_";
  // Needs at least one character after the prefix and takes at most ten, the number of digits in
  // INT_MAX (2147483647).
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
    return -1;
  // Ten digits reach at most 9999999999, which overflows an int but fits a long long, so the range
  // check can wait until after the loop.
  long long index = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return -1;
    index = index * 10 + (name[i] - u'0');
  }
  // Formatting the index again must give the same name, so each index has exactly one accepted
  // spelling. "RibbonSequence_0007" gives 7, while "RibbonSequence_7" also parses to 7 but is
  // formatted as "RibbonSequence_0007" and is refused. Four digits are a minimum width, so
  // "RibbonSequence_12345" is accepted. The range check comes first because the cast needs a value
  // that fits an int.
  if (index > INT_MAX || SequenceEntryName(static_cast<int>(index)) != name) return -1;
  return static_cast<int>(index);
}

}  // namespace

CPrinterInfo::CPrinterInfo() { Reset(kRecordPrinterInfo); }

CPrinterInfo::CPrinterInfo(CComBSTR recordName) { Reset(std::move(recordName)); }

CPrinterInfo::~CPrinterInfo() = default;

void CPrinterInfo::Reset(CComBSTR recordName) { RecordName = recordName; }

void CPrinterInfo::SetSaveToDisk(bool save) { SaveToDisk = save; }

void CPrinterInfo::SetPortAddressText(std::u16string address) { PrinterAddress = std::move(address); }

// Hands over the member pointers so that the append operations called from `appendElements` work
// on the document being built. It does not initialise COM itself; that is up to the caller.
CComBSTR CPrinterInfo::WriteDocument(const StatusDocumentForm& form, const std::function<void()>& appendElements) {
  return WriteStatusDocument(Document, RootElement, CurrentElement, form, SaveToDisk, appendElements);
}

void CPrinterInfo::ReadDocument(BSTR xml, const std::function<void()>& readOthers) {
  // Stands outside the try block, so a failure to enter COM leaves as an exception and ReadResult
  // keeps its earlier value.
  CoInitializeGuard com;
  // Cleared for each read, so that the failure of an earlier document does not stick to this one.
  ReadResult = S_OK;
  try {
    LoadStatusDocument(Document, xml);
    THROW_IF_FAILED(CPrinterInfo::ReadIntElement(kNamePrinterStatus, PrinterStatus));
    // With status 1 the other members keep the values they had before the call. If the element is
    // missing, the status the record already holds decides; a new record holds 0 and goes on to
    // read the rest.
    if (PrinterStatus != 1) readOthers();
  } catch (...) {
    // Takes no argument and works on the exception in flight, so the call has to stay inside the
    // handler.
    ReadResult = HresultFromCaughtException();
  }
  // Reached after success and after a caught failure alike. It must run before `com` goes out of
  // scope, because the interface pointers have to be released while COM is still initialised.
  ReleaseDocument();
}

void CPrinterInfo::ReleaseDocument() {
  CurrentElement.Release();
  RootElement.Release();
  Document.Release();
}

// The root element takes its name from RecordName, and the read operations use the same member as
// the first step of their path. A reader therefore needs the same record name as the writer.
CComBSTR CPrinterInfo::WriteXml() {
  return WriteDocument({u"Printer options2 xml file.", RecordName, u"\\PrinterInfo.xml"}, [this] {
    THROW_IF_FAILED(AppendNumberElement(kNamePrinterStatus, PrinterStatus));
    // A record with status 1 yields a document with PrinterStatus as its single element;
    // ReadDocument stops at the same value.
    if (PrinterStatus == 1) return;
    for (const Element& element : kElements) {
      switch (element.kind) {
        // These three kinds differ in reading alone; in writing, each is a plain number.
        case Kind::Number:
        case Kind::ZeroDefault:
        case Kind::WriteOnly: THROW_IF_FAILED(AppendNumberElement(*element.name, this->*element.number)); break;
        case Kind::Text: THROW_IF_FAILED(AppendTextElement(*element.name, this->*element.text)); break;
        case Kind::Flag: THROW_IF_FAILED(AppendNumberElement(*element.name, USBPCD ? 1 : 0)); break;
        case Kind::Sequence: AppendRibbonSequence(); break;
      }
    }
  });
}

// Looks up each element by its path, so the order of elements in the document does not matter
// here, unlike in WriteXml.
void CPrinterInfo::ReadXml(CComBSTR xml) {
  ReadDocument(xml, [this] {
    for (const Element& element : kElements) {
      switch (element.kind) {
        case Kind::Number: THROW_IF_FAILED(ReadIntElement(*element.name, this->*element.number)); break;
        case Kind::Text: THROW_IF_FAILED(ReadStringElement(*element.name, this->*element.text)); break;
        case Kind::Flag: {
          // Starts at 0 so that a missing element gives false instead of keeping the old flag. Any
          // number other than 0 gives true.
          int value = 0;
          THROW_IF_FAILED(ReadIntElement(*element.name, value));
          USBPCD = value != 0;
          break;
        }
        case Kind::ZeroDefault: {
          // Reads into a local and assigns it in either case. If the record holds 3 and the
          // document lacks the element, the member becomes 0, where a Number member would stay 3.
          int value = 0;
          THROW_IF_FAILED(ReadIntElement(*element.name, value));
          this->*element.number = value;
          break;
        }
        case Kind::WriteOnly: break;
        case Kind::Sequence: ReadRibbonSequence(); break;
      }
    }
  });
}

// The count says how many entries the writer appended. The loop is bounded by the entry elements
// the document holds, so a corrupted count costs nothing; an entry that the count promises but the
// document lacks is left out.
void CPrinterInfo::ReadRibbonSequence() {
  int count = 0;
  ReadIntElement(kNameRibbonSequenceNumber, count);
  // Cleared after the count is parsed: a count that is not a number throws above and leaves the
  // old entries, while a missing count or one below 1 leaves an empty list.
  RibbonSequence.clear();
  if (count < 1) return;
  CComBSTR query(std::u16string_view(std::u16string(RecordName.m_str ? RecordName.m_str : u"") + u"/*"));
  CComPtr<IXMLDOMNodeList> children;
  THROW_IF_FAILED(Document->selectNodes(query, &children));
  long length = 0;
  if (children) THROW_IF_FAILED(children->get_length(&length));
  // Keyed by index, so the entries come out in sequence order even if the document holds them in
  // another.
  std::map<int, std::u16string> entries;
  for (long i = 0; i < length; ++i) {
    CComPtr<IXMLDOMNode> child;
    THROW_IF_FAILED(children->get_item(i, &child));
    CComBSTR name;
    THROW_IF_FAILED(child->get_nodeName(&name));
    const int index = SequenceEntryIndex(std::u16string(name.m_str ? name.m_str : u"", name.Length()));
    // Skips other elements, entries beyond the count and repeated names. With a count of 2,
    // RibbonSequence_0002 is dropped, and of two RibbonSequence_0000 elements the first one wins.
    if (index < 0 || index >= count || entries.count(index)) continue;
    CComBSTR text;
    THROW_IF_FAILED(child->get_text(&text));
    entries.emplace(index, std::u16string(text.m_str ? text.m_str : u"", text.Length()));
  }
  // Gaps close up: with a count of 3 and entries 0 and 2 present, they land at positions 0 and 1.
  for (auto& entry : entries) RibbonSequence.push_back(std::move(entry.second));
}

void CPrinterInfo::AppendRibbonSequence() {
  THROW_IF_FAILED(AppendNumberElement(kNameRibbonSequenceNumber, static_cast<int>(RibbonSequence.size())));
  for (std::size_t i = 0; i < RibbonSequence.size(); ++i)
    THROW_IF_FAILED(
        AppendTextElement(CComBSTR(std::u16string_view(SequenceEntryName(static_cast<int>(i)))), RibbonSequence[i]));
}

HRESULT CPrinterInfo::AppendNumberElement(CComBSTR name, int value) {
  return AppendStatusElement(Document, RootElement, name, DecimalText(value), CurrentElement);
}

HRESULT CPrinterInfo::AppendTextElement(CComBSTR name, std::u16string text) {
  return AppendStatusElement(Document, RootElement, name, text, CurrentElement);
}

// CurrentElement serves as the working element here too, even when document and parent belong to
// the caller.
HRESULT CPrinterInfo::AppendStringElement(IXMLDOMDocument* document, IXMLDOMElement* parent, CComBSTR name,
                                          std::u16string text) {
  return AppendStatusElement(document, parent, name, text, CurrentElement);
}

HRESULT CPrinterInfo::AppendIntElement(IXMLDOMDocument* document, IXMLDOMElement* parent, CComBSTR name, int value) {
  return AppendStatusElement(document, parent, name, DecimalText(value), CurrentElement);
}

// The path starts with RecordName, so a document with a different root name matches nothing: the
// call returns S_FALSE and `value` stays.
HRESULT CPrinterInfo::ReadIntElement(CComBSTR name, int& value) {
  return ReadStatusNumber(Document, RecordName, name, value);
}

HRESULT CPrinterInfo::ReadStringElement(CComBSTR name, std::u16string& value) {
  return ReadStatusText(Document, RecordName, name, value);
}

// 0, 1 and values above 7 share the default. A new record, with status 0, is thus named
// unavailable, although WriteXml shortens the document for status 1 alone.
std::u16string CPrinterInfo::GetPrinterStateName() {
  switch (PrinterStatus) {
    case 2: return kWordReady;
    case 3: return kWordBusy;
    case 4: return kWordPaused;
    case 5: return kWordSuspended;
    case 6: return kWordInitialize;
    case 7: return kWordShutdown;
    default: return kWordUnavailable;
  }
}

// Knows just the two special codes; any other code, negative ones included, gives the unknown
// word.
std::u16string CPrinterInfo::GetSupplyStateName(int code) {
  if (code == 0) return kWordNoSupply;
  if (code == 999999) return kWordSupplyNotSupported;
  return kWordUnknown;
}

// Any value other than 0 counts as installed, negative ones included.
std::u16string CPrinterInfo::GetInstalledName(int flag) { return flag == 0 ? kWordNone : kWordInstalled; }
