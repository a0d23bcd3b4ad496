// The filters' print-ticket feature handlers on any ticket: the first bytes pick the index every
// Write is given (inside or outside the handler's options) and the rest is the ticket. Every
// handler reads, writes and reads again; whatever the ticket holds, each answers with an HRESULT
// and the document stays one that serialises.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/coloradjustment/ColorAdjustmentSettings.h"
#include "filters/common/ColorAdjustmentPrintTicketHandler.h"
#include "filters/common/FilterPrintTicketHandler.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "filters/common/PrintModePrintTicketHandler.h"
#include "filters/common/PrintTicketFeatureHandlers.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

template <class Handler, class... Args>
void ReadWriteIndex(IXMLDOMDocument2* ticket, LONG index, Args... args) {
  Handler handler(ticket, args...);
  LONG read = 0;
  handler.Read(&read);
  handler.Write(index);
  handler.Read(&read);
}

template <class Handler>
void ReadWriteNamed(IXMLDOMDocument2* ticket, const char16_t* feature, LONG index) {
  Handler handler(ticket);
  LONG read = 0;
  handler.Read(CComBSTR(feature), &read);
  handler.Write(CComBSTR(feature), index);
  handler.Read(CComBSTR(feature), &read);
}

template <class Handler, class Option>
void ReadWriteOption(IXMLDOMDocument2* ticket, LONG index) {
  Handler handler(ticket);
  Option option;
  handler.Read(&option);
  option._index = index;
  handler.Write(&option);
  handler.Read(&option);
}

void AllHandlers(IXMLDOMDocument2* ticket, LONG index, LONG value) {
  {
    SplitRibbonPanelsPrintTicketHandler handler(ticket);
    LONG read = 0;
    handler.Read(0, &read);
    handler.Read(1, &read);
  }
  ReadWriteIndex<HopperSlotPrintTicketHandler>(ticket, index, false);
  ReadWriteIndex<HopperSlotPrintTicketHandler>(ticket, index, true);
  ReadWriteNamed<ColorModePrintTicketHandler>(ticket, u"DocumentColorMode", index);
  ReadWriteNamed<ColorModePrintTicketHandler>(ticket, u"DocumentColorModeDS", index);
  ReadWriteNamed<ImpressCardPrintTicketHandler>(ticket, u"JobImpressCard", index);
  ReadWriteNamed<ImpressCardPrintTicketHandler>(ticket, u"JobLaminatorImpressCard", index);
  ReadWriteOption<EmbosserToppingPrintTicketHandler, EmbosserToppingOption>(ticket, index);
  ReadWriteOption<EncodeOnlyPrintTicketHandler, EncodeOnlyOption>(ticket, index);
  ReadWriteOption<ObscureBlackPanelPrintTicketHandler, ObscureBlackPanelOption>(ticket, index);
  ReadWriteIndex<CardEjectSidePrintTicketHandler>(ticket, index);
  ReadWriteIndex<PageFlipFrontPrintTicketHandler>(ticket, index);
  ReadWriteIndex<PageFlipBackPrintTicketHandler>(ticket, index);
  {
    RetransferPassPrintTicketHandler handler(ticket);
    RetransferPassSettings settings{index, value};
    for (bool front : {true, false}) {
      handler.Read(front, &settings);
      settings = {index, value};
      handler.Write(front, &settings);
    }
  }
  for (const char16_t* feature : {u"DocumentPrintBlackImagePixelsUsingMonochrome", u"DocumentPrintBlack1BPP",
                                  u"PageApplyTopcoatToTextAndGraphicsOnly"}) {
    // The handler takes each name over.
    DocumentOptionPrintTicketHandler handler(ticket);
    LONG read = 0;
    handler.Read(SysAllocString(feature), &read);
    handler.Write(SysAllocString(feature), index);
  }
  {
    LONG read = 0;
    RewriteCardPrintTicketHandler(ticket).Read(&read);
    LONG orientation = index;
    PageOrientationPTHandler(ticket).Read(&orientation);
  }
  {
    ColorAdjustmentPrintTicketHandler handler(ticket);
    ColorAdjustmentSettings settings;
    handler.Read(&settings);
    settings._brightness = index;
    settings._contrast = value;
    settings._R = -index;
    settings._G = value * 3;
    settings._B = index - value;
    handler.Write(&settings);
    handler.Read(&settings);
  }
  {
    LaminationPrintTicketHandler handler(ticket);
    LaminationSettings settings;
    handler.Read(&settings);
    settings._station1Option = index;
    settings._station2Option = value;
    settings._debowCard = index & 1;
    handler.Write(&settings);
    LaminationSettingsText(settings);
  }
  for (int flags = 0; flags < 4; ++flags) {
    PrintModeSettings settings;
    PrintModePrintTicketHandler(ticket).Read(&settings, flags & 1, flags & 2);
    PrintModeSettingsText(settings);
  }
  {
    FilterPrintTicketHandler handler(ticket);
    for (const char16_t* parameter : {u"JobCopiesAllDocuments", u"PageMediaSize", u"DocumentColorAdjustment"}) {
      BSTR text = nullptr;
      handler.GetParameterText(CComBSTR(parameter), &text);
      SysFreeString(text);
      ULONG number = 0;
      handler.GetParameterInt(CComBSTR(parameter), &number);
    }
  }
}

}  // namespace

// The handlers run where COM is initialised, as in every filter.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const LONG index = static_cast<std::int8_t>(input.Byte());
  const LONG value = static_cast<std::int8_t>(input.Byte());
  CComPtr<IXMLDOMDocument2> ticket;
  FUZZ_CHECK(ticket.CoCreateInstance(CLSID_DOMDocument60) == S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ticket->loadXML(CComBSTR(std::u16string_view(win32::Utf8ToUtf16(input.Rest()))), &loaded);
  if (loaded != VARIANT_TRUE) return 0;
  AllHandlers(ticket, index, value);
  CComBSTR xml;
  FUZZ_CHECK(ticket->get_xml(&xml) == S_OK);
  return 0;
}
