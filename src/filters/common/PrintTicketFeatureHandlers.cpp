/*
 * Maps single print ticket features to positions in fixed option tables and back, one handler
 * class for each feature or family of features. Most reads pass through ReadKeeping or
 * ReadZeroing, which differ in what the caller's index holds after a failure, and each handler
 * chooses the result for an option that its table does not list. Most writes hand the same table
 * to WriteFeatureOptionIndex with the count of its filled slots. The copies handler stands apart:
 * it builds an XPath query and reads a number.
 */
#include "filters/common/PrintTicketFeatureHandlers.h"

#include <array>
#include <exception>
#include <string_view>

#include "filters/common/FeatureOptionTable.h"
#include "trace/Trace.h"

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The position is the value callers store and compare, here and in the tables below, so a new
// option belongs after the last text; one put in the middle would renumber those behind it.
constexpr std::array<const WCHAR*, 19> kSplitRibbonPanelsOptions = {
    u"No",
    u"YMCT_front_K_back",
    u"YMC_front_KT_back",
    u"K_front_YMCT_back",
    u"K_front_YMCKT_back",
    u"KT_front_YMCKT_back",
    u"YMCKTT_front_K_back",
    u"YMCKFT_front_K_back",
    u"YMCKF_front_YMCKF_back",
    u"MTT_front_K_back",
    u"STT_front_STT_back",
    u"STT_front_K_back",
    u"GTT_front_K_back",
    u"YMCKLT_front_K_back",
    u"YMCKL_front_YMCKL_back",
    u"CMYKP_front_CMYKPi_back",
    u"FCMYKP_front_FCMYKP_back",
    u"CMYKKi_front_CMYKKi_back",
    u"CMYK_front_CMYKi_back",
};
constexpr std::array<const WCHAR*, 7> kHopperOptions = {u"HopperException", u"Hopper1", u"Hopper2", u"Hopper3",
                                                        u"Hopper4",         u"Hopper5", u"Hopper6"};
// The two colour tables have empty slots at the end, and position 3 means "LegacyPVKWWorkFlow"
// here but "NQ_HXWorkFlow" in the other, so an index is meaningful only together with its feature
// name.
constexpr std::array<const WCHAR*, 8> kColorModeOptions = {
    u"UseDefaultWorkFlow",     u"ICCWorkFlow",      u"VividWorkFlow", u"LegacyPVKWWorkFlow",
    u"LegacyPV410LUTWorkFlow", u"AdobeRGBWorkFlow", nullptr,          nullptr};
constexpr std::array<const WCHAR*, 8> kColorModeDSOptions = {
    u"UseDefaultWorkFlow", u"ICCWorkFlow", u"VividWorkFlow", u"NQ_HXWorkFlow",
    u"CustomWorkFlow",     nullptr,        nullptr,          nullptr};
constexpr std::array<const WCHAR*, 3> kImpressCardOptions = {u"None", u"Front", u"Back"};
// "On" comes first, so 0 means on; in kOffOnOptions 0 means off.
constexpr std::array<const WCHAR*, 2> kEmbosserToppingOptions = {u"On", u"Off"};
constexpr std::array<const WCHAR*, 4> kRetransferPassOptions = {u"No", u"Firstpass", u"SecondPass", u"ThirdPass"};
constexpr std::array<const WCHAR*, 4> kEncodeOnlyOptions = {u"OFF", u"All", u"Front", u"Back"};
constexpr std::array<const WCHAR*, 4> kObscureBlackPanelOptions = {u"OFF", u"Both", u"Front", u"Back"};
constexpr std::array<const WCHAR*, 3> kCardEjectSideOptions = {u"Default", u"Front", u"Back"};
constexpr std::array<const WCHAR*, 2> kOffOnOptions = {u"OFF", u"ON"};
constexpr std::array<const WCHAR*, 2> kPageOrientationOptions = {u"Landscape", u"Portrait"};
constexpr std::array<const WCHAR*, 2> kPageFlipOptions = {u"None", u"Flipped"};

template <std::size_t N>
LONG Count(const std::array<const WCHAR*, N>& table) {
  // Counts up to the first empty slot, which gives 6 for kColorModeOptions and 5 for
  // kColorModeDSOptions although both have room for 8. A text placed behind an empty slot would
  // not be counted.
  LONG n = 0;
  while (n < static_cast<LONG>(N) && table[n]) ++n;
  return n;
}

// Reads into *index only on a match; an option outside the table gives `unlisted`.
HRESULT ReadKeeping(PrintTicketHandler& handler, BSTR feature, FeatureOptionTable table, LONG* index,
                    HRESULT unlisted) {
  if (!index) return E_POINTER;
  // The lookup works on a local copy, so whatever it leaves there on a failure or an unlisted
  // option does not reach the caller.
  LONG found = *index;
  const HRESULT hr = ReadFeatureOptionIndex(handler, feature, table, &found);
  if (hr == S_OK) {
    *index = found;
    return S_OK;
  }
  // S_FALSE is the lookup's answer for an option outside the table; real failures pass through
  // unchanged.
  return hr == S_FALSE ? unlisted : hr;
}

// The same after setting *index to 0.
HRESULT ReadZeroing(PrintTicketHandler& handler, BSTR feature, FeatureOptionTable table, LONG* index,
                    HRESULT unlisted) {
  // The check has to come before the write of 0; the one in ReadKeeping would be too late.
  if (!index) return E_POINTER;
  *index = 0;
  // With S_OK as `unlisted`, an unknown option cannot be told from the first one in the table:
  // both give 0 and success.
  return ReadKeeping(handler, feature, table, index, unlisted);
}

// A write whose failures by a standard-library exception become E_FAIL.
template <typename Write>
HRESULT GuardedWrite(const char16_t* handlerName, Write write) {
  // Only exceptions derived from std::exception are turned into a result. An HRESULT thrown as a
  // plain value passes through to the caller.
  try {
    return write();
  } catch (const std::exception& e) {
    TRACE_ERROR(u"%s: Write failed: %hs", handlerName, e.what());
    return E_FAIL;
  }
}

// A null BSTR stands for an empty text, and a string_view must not be built from a null pointer.
const WCHAR* Text(BSTR text) { return text ? text : u""; }

}  // namespace

// Engine 1 keeps its panels under another feature name than the rest, but both names share one
// table. An unlisted option is reported as not found, the same as a missing feature, and the
// caller's index is kept in either case.
HRESULT SplitRibbonPanelsPrintTicketHandler::Read(LONG printEngine, LONG* index) {
  CComBSTR feature(printEngine == 1 ? u"JobRibbonPanels" : u"JobSplitRibbonPanels");
  const HRESULT hr = ReadKeeping(*this, feature, kSplitRibbonPanelsOptions, index, kNotFound);
  if (FAILED(hr)) TRACE_ERROR(u"SplitRibbonPanels: %s: 0x%08X", feature.m_str, static_cast<unsigned>(hr));
  return hr;
}

// The hopper kind fixes the feature name once, so Read and Write of one object work on the same
// feature.
HopperSlotPrintTicketHandler::HopperSlotPrintTicketHandler(IXMLDOMDocument2* ticket, bool threeInputThreeOutputHopper)
    : PrintTicketHandler(ticket),
      _threeInputThreeOutputHopper(threeInputThreeOutputHopper),
      _featureName(threeInputThreeOutputHopper ? u"JobUseThreeInputThreeOutputHopperSlot" : u"JobUseMultiHopperSlot") {}

// An option outside the table gives E_INVALIDARG, and the index keeps its value on failure, so a
// default set beforehand survives.
HRESULT HopperSlotPrintTicketHandler::Read(LONG* index) {
  return ReadKeeping(*this, _featureName, kHopperOptions, index, E_INVALIDARG);
}

HRESULT HopperSlotPrintTicketHandler::Write(LONG index) {
  return WriteFeatureOptionIndex(*this, _featureName, kHopperOptions, Count(kHopperOptions), index, true);
}

namespace {

// The whole name must match, case included; a null name counts as empty and so selects the other
// table.
bool IsDocumentColorMode(BSTR featureName) { return std::u16string_view(Text(featureName)) == u"DocumentColorMode"; }

}  // namespace

// An unlisted workflow succeeds with 0, "UseDefaultWorkFlow", so a ticket with an unknown text
// still prints with the default.
HRESULT ColorModePrintTicketHandler::Read(BSTR featureName, LONG* index) {
  if (IsDocumentColorMode(featureName)) return ReadZeroing(*this, featureName, kColorModeOptions, index, S_OK);
  return ReadZeroing(*this, featureName, kColorModeDSOptions, index, S_OK);
}

HRESULT ColorModePrintTicketHandler::Write(BSTR featureName, LONG index) {
  return GuardedWrite(u"ColorModePrintTicketHandler", [&] {
    // The choice of table must match the one in Read, or an index read from a feature would be
    // written back as a different workflow.
    if (IsDocumentColorMode(featureName))
      return WriteFeatureOptionIndex(*this, featureName, kColorModeOptions, Count(kColorModeOptions), index);
    return WriteFeatureOptionIndex(*this, featureName, kColorModeDSOptions, Count(kColorModeDSOptions), index);
  });
}

HRESULT ImpressCardPrintTicketHandler::Read(BSTR featureName, LONG* index) {
  // An unknown option reads as 0, "None", with success.
  return ReadZeroing(*this, featureName, kImpressCardOptions, index, S_OK);
}

HRESULT ImpressCardPrintTicketHandler::Write(BSTR featureName, LONG index) {
  return GuardedWrite(u"ImpressCardPrintTicketHandler", [&] {
    return WriteFeatureOptionIndex(*this, featureName, kImpressCardOptions, Count(kImpressCardOptions), index);
  });
}

HRESULT EmbosserToppingPrintTicketHandler::Read(EmbosserToppingOption* option) {
  if (!option) return E_POINTER;
  CComBSTR feature(u"JobEmbosserTopping");
  LONG index = option->_index;
  const HRESULT hr = ReadFeatureOptionIndex(*this, feature, kEmbosserToppingOptions, &index);
  // S_FALSE is not a failure here, so after an unlisted option the local index, which began as the
  // caller's value, still goes through the range check below.
  if (FAILED(hr)) return hr;
  option->_index = index;
  if (index != 0 && index != 1) {
    TRACE_ERROR(u"JobEmbosserTopping: index %d is neither On nor Off", static_cast<int>(index));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT EmbosserToppingPrintTicketHandler::Write(const EmbosserToppingOption* option) {
  if (!option) return E_POINTER;
  return GuardedWrite(u"EmbosserToppingPrintTicketHandler", [&] {
    CComBSTR feature(u"JobEmbosserTopping");
    return WriteFeatureOptionIndex(*this, feature, kEmbosserToppingOptions, Count(kEmbosserToppingOptions),
                                   option->_index);
  });
}

// Touches only the field of the side asked for, and neither field when the lookup fails, so the
// two sides can be read one after the other into the same record.
HRESULT RetransferPassPrintTicketHandler::Read(bool front, RetransferPassSettings* settings) {
  if (!settings) return E_POINTER;
  CComBSTR feature(front ? u"JobRetransferPassFront" : u"JobRetransferPassBack");
  CComBSTR option;
  const HRESULT hr = GetFeatureOption(feature, &option.m_str);
  if (FAILED(hr)) return hr;
  (front ? settings->front : settings->back) = std::u16string_view(Text(option), option.Length()) == u"ON" ? 1 : 0;
  return S_OK;
}

HRESULT RetransferPassPrintTicketHandler::Write(bool front, const RetransferPassSettings* settings) {
  if (!settings) return E_POINTER;
  CComBSTR feature(front ? u"JobRetransferPassFront" : u"JobRetransferPassBack");
  return WriteFeatureOptionIndex(*this, feature, kRetransferPassOptions, Count(kRetransferPassOptions),
                                 front ? settings->front : settings->back);
}

HRESULT EncodeOnlyPrintTicketHandler::Read(EncodeOnlyOption* option) {
  if (!option) return E_POINTER;
  CComBSTR feature(u"DocumentEncodeOnly");
  // Unlike the colour modes, an unlisted option is an error here: the index is 0, "OFF", but the
  // result is E_INVALIDARG, so the caller must check the result to tell it from a real "OFF".
  return ReadZeroing(*this, feature, kEncodeOnlyOptions, &option->_index, E_INVALIDARG);
}

HRESULT EncodeOnlyPrintTicketHandler::Write(const EncodeOnlyOption* option) {
  if (!option) return E_POINTER;
  CComBSTR feature(u"DocumentEncodeOnly");
  return WriteFeatureOptionIndex(*this, feature, kEncodeOnlyOptions, Count(kEncodeOnlyOptions), option->_index);
}

HRESULT ObscureBlackPanelPrintTicketHandler::Read(ObscureBlackPanelOption* option) {
  if (!option) return E_POINTER;
  CComBSTR feature(u"DocumentObscureBlackPanel");
  return ReadZeroing(*this, feature, kObscureBlackPanelOptions, &option->_index, E_INVALIDARG);
}

HRESULT ObscureBlackPanelPrintTicketHandler::Write(const ObscureBlackPanelOption* option) {
  if (!option) return E_POINTER;
  CComBSTR feature(u"DocumentObscureBlackPanel");
  return WriteFeatureOptionIndex(*this, feature, kObscureBlackPanelOptions, Count(kObscureBlackPanelOptions),
                                 option->_index);
}

HRESULT CardEjectSidePrintTicketHandler::Read(LONG* index) {
  CComBSTR feature(u"DocumentCardEjectSide");
  // A null index is turned away inside ReadZeroing with E_POINTER. After a failure the index is 0,
  // "Default".
  return ReadZeroing(*this, feature, kCardEjectSideOptions, index, E_INVALIDARG);
}

HRESULT CardEjectSidePrintTicketHandler::Write(LONG index) {
  CComBSTR feature(u"DocumentCardEjectSide");
  return WriteFeatureOptionIndex(*this, feature, kCardEjectSideOptions, Count(kCardEjectSideOptions), index);
}

HRESULT DocumentOptionPrintTicketHandler::Read(BSTR featureName, LONG* index) {
  CComBSTR feature;
  // Attach takes over the caller's BSTR, which is freed on return even when the read fails. The
  // caller must pass a string it owns and not use or free it afterwards; the colour and impress
  // handlers take no such ownership.
  feature.Attach(featureName);
  return ReadZeroing(*this, feature, kOffOnOptions, index, E_INVALIDARG);
}

HRESULT DocumentOptionPrintTicketHandler::Write(BSTR featureName, LONG index) {
  CComBSTR feature;
  // The same transfer as in Read: each call needs a newly allocated name.
  feature.Attach(featureName);
  return WriteFeatureOptionIndex(*this, feature, kOffOnOptions, Count(kOffOnOptions), index);
}

HRESULT RewriteCardPrintTicketHandler::Read(LONG* index) {
  CComBSTR feature(u"JobRewriteCard");
  // 1 stands for "ON"; a failure leaves 0, the same value as "OFF".
  return ReadZeroing(*this, feature, kOffOnOptions, index, E_INVALIDARG);
}

HRESULT PageOrientationPTHandler::Read(LONG* orientation) {
  if (!orientation) return E_FAIL;
  CComBSTR feature(u"PageOrientation");
  // The lookup's result is not examined; the value left in *orientation decides. The caller must
  // therefore initialise it, since 0 or 1 is accepted as it stands and another value gives E_FAIL.
  ReadFeatureOptionIndex(*this, feature, kPageOrientationOptions, orientation);
  if (*orientation != 0 && *orientation != 1) {
    TRACE_ERROR(u"PageOrientation: orientation %d is neither Landscape nor Portrait", static_cast<int>(*orientation));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT PageFlipFrontPrintTicketHandler::Read(LONG* index) {
  CComBSTR feature(u"PageFlipFront");
  // Keeps the caller's index when the feature is missing or its option is unlisted, so a value set
  // beforehand acts as the default. The back side is read in the same way under its own feature
  // name.
  return ReadKeeping(*this, feature, kPageFlipOptions, index, E_INVALIDARG);
}

HRESULT PageFlipFrontPrintTicketHandler::Write(LONG index) {
  CComBSTR feature(u"PageFlipFront");
  return WriteFeatureOptionIndex(*this, feature, kPageFlipOptions, Count(kPageFlipOptions), index);
}

HRESULT PageFlipBackPrintTicketHandler::Read(LONG* index) {
  CComBSTR feature(u"PageFlipBack");
  return ReadKeeping(*this, feature, kPageFlipOptions, index, E_INVALIDARG);
}

HRESULT PageFlipBackPrintTicketHandler::Write(LONG index) {
  CComBSTR feature(u"PageFlipBack");
  return WriteFeatureOptionIndex(*this, feature, kPageFlipOptions, Count(kPageFlipOptions), index);
}

HRESULT CopiesPrintTicketHandler::Read(ULONG* copies) {
  if (!copies) return E_POINTER;
  CComBSTR keywords;
  // Attach takes the returned BSTR without copying it, so it is freed with `keywords`. The prefix
  // is looked up in the ticket because the query must use the one declared there.
  keywords.Attach(GetFeaturePrefix(CComBSTR(u"JobCopiesAllDocuments")));
  const std::u16string framework = FrameworkPrefix() ? FrameworkPrefix() : u"";
  // With "psf:" as framework prefix and "x:" as feature prefix, the query is
  // //psf:ParameterInit[@name='x:JobCopiesAllDocuments']. A null prefix adds nothing, leaving the
  // bare name.
  const std::u16string query = u"//" + framework + u"ParameterInit[@name='" +
                               std::u16string(keywords.m_str ? keywords.m_str : u"") + u"JobCopiesAllDocuments']";
  CComBSTR xpath(std::u16string_view{query});
  return GetParameterInt(xpath, copies);
}
