/*
 * Maps each card-surface feature of a print ticket to an option index and back, through one static
 * table subscripted by the enum value. A read goes from the table entry through the shared option
 * lookup, and the bulk read stores the result in the field that Option picks for the same enum
 * value. A write uses the same entry but is bounded by its writable count. The lamination read
 * stands apart: its values come from the job's property bag, not from the ticket.
 */
#include "CardSurfaceFeatures.h"

#include <array>
#include <span>

#include "filters/common/FeatureOptionTable.h"
#include "filters/common/JobEscapeRecords.h"
#include "trace/Trace.h"

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The array position is the index that reads return and writes accept, so reordering names changes
// what an index means: "Except" is 1.
constexpr std::array<const WCHAR*, 2> kAllExcept = {u"All", u"Except"};
// The second slot holds an option without a name: a ticket that selects "ns0000:" reads 1.
constexpr std::array<const WCHAR*, 2> kBlockPrint = {u"ISO_7816_ContactedSmartCard", u""};
constexpr std::array<const WCHAR*, 3> kInhibitPrint = {u"ISO3_TrackMagneticStripe", u"ISO2_TrackMagneticStripe",
                                                       u"JIS_SingleTrackMagneticStripe"};
constexpr std::array<const WCHAR*, 2> kPrintAndErase = {u"All", u"Custom"};
constexpr std::array<const WCHAR*, 2> kCustomBitmap = {u"None", u"CustomBMP"};
// The order differs from the inhibit table: the JIS stripe is 3 here but 2 there, so an index
// means something only together with its feature.
constexpr std::array<const WCHAR*, 4> kTopcoatException = {u"ISO3_TrackMagneticStripe", u"ISO_7816_ContactedSmartCard",
                                                           u"ISO2_TrackMagneticStripe",
                                                           u"JIS_SingleTrackMagneticStripe"};

struct FeatureEntry {
  const WCHAR* name;
  // The option arrays hold two to four names and all convert to this one type.
  FeatureOptionTable options;
  LONG writable;  // how many options, from the first, can be written
};

// Rows must follow the enum order, because Entry uses the enum value as the subscript:
// FrontPrintAndErase is 4 and so takes the fifth row. The writable count equals the table length
// except for the block print feature, whose nameless second slot can be read as 1 but not written.
const FeatureEntry kFeatures[kCardSurfaceFeatureCount] = {
    {u"PageFrontRetransferPrint", kAllExcept, 2},          {u"PageFrontRetransferBlockPrint", kBlockPrint, 1},
    {u"PageBackRetransferInhibitPrint", kInhibitPrint, 3}, {u"PageBackRetransferPrint", kAllExcept, 2},
    {u"PageFrontPrintAndErase", kPrintAndErase, 2},        {u"PageFrontCustomTopcoatBitmap", kCustomBitmap, 2},
    {u"PageBackCustomTopcoatBitmap", kCustomBitmap, 2},    {u"PageFrontTopcoatException", kTopcoatException, 4},
    {u"PageFrontPrintAndTopcoat", kAllExcept, 2},          {u"PageBackTopcoatException", kTopcoatException, 4},
    {u"PageBackPrintAndTopcoat", kAllExcept, 2},
};

// No bounds check: the feature must be one of the enumerators, 0 to 10.
const FeatureEntry& Entry(CardSurfaceFeature feature) { return kFeatures[static_cast<int>(feature)]; }

}  // namespace

// Returns a reference so that the bulk read can assign through it; a new feature needs a case here
// as well as a table row.
LONG& CardSurfaceFeatures::Option(CardSurfaceFeature feature) {
  switch (feature) {
    case CardSurfaceFeature::FrontRetransferPrint: return frontRetransferPrint;
    case CardSurfaceFeature::FrontRetransferBlockPrint: return frontRetransferBlockPrint;
    case CardSurfaceFeature::BackRetransferInhibitPrint: return backRetransferInhibitPrint;
    case CardSurfaceFeature::BackRetransferPrint: return backRetransferPrint;
    case CardSurfaceFeature::FrontPrintAndErase: return frontPrintAndErase;
    case CardSurfaceFeature::FrontCustomTopcoatBitmap: return frontCustomTopcoatBitmap;
    case CardSurfaceFeature::BackCustomTopcoatBitmap: return backCustomTopcoatBitmap;
    case CardSurfaceFeature::FrontTopcoatException: return frontTopcoatException;
    case CardSurfaceFeature::FrontPrintAndTopcoat: return frontPrintAndTopcoat;
    case CardSurfaceFeature::BackTopcoatException: return backTopcoatException;
    case CardSurfaceFeature::BackPrintAndTopcoat: return backPrintAndTopcoat;
  }
  // Reached only by a value outside the enumerators; a reference has to name some field.
  return backPrintAndTopcoat;
}

LONG CardSurfaceFeatures::Option(CardSurfaceFeature feature) const {
  // The cast selects the non-const overload, so the switch exists once; without it this function
  // would call itself without end. The field is only read and returned by value.
  return const_cast<CardSurfaceFeatures*>(this)->Option(feature);
}

const WCHAR* CardSurfaceFeatureName(CardSurfaceFeature feature) { return Entry(feature).name; }

CardSurfaceFeatureHandler::CardSurfaceFeatureHandler(IXMLDOMDocument2* ticket, CardSurfaceFeature feature)
    : PrintTicketHandler(ticket), _feature(feature) {}

CardSurfaceFeatureHandler::~CardSurfaceFeatureHandler() = default;

HRESULT CardSurfaceFeatureHandler::Read(LONG* index) { return ReadCardSurfaceFeature(*this, _feature, index); }

// Turns the lookup's three outcomes into the handler's contract. An inhibit feature set to
// "ISO2_TrackMagneticStripe", for example, gives S_OK and index 1.
HRESULT ReadCardSurfaceFeature(PrintTicketHandler& ticket, CardSurfaceFeature feature, LONG* index) {
  if (!index) return E_POINTER;
  const FeatureEntry& entry = Entry(feature);
  CComBSTR name(entry.name);
  const HRESULT hr = ReadFeatureOptionIndex(ticket, name, entry.options, index);
  // Tested before the general failure because this code is itself a failure; an absent feature is
  // ordinary and gets a warning, not an error.
  if (hr == kNotFound) {
    TRACE_WARNING(u"%s is not in the ticket", entry.name);
    return hr;
  }
  if (FAILED(hr)) {
    TRACE_ERROR(u"%s cannot be read: 0x%08X", entry.name, static_cast<unsigned>(hr));
    return hr;
  }
  // S_FALSE passes the FAILED test above, so without this line an unknown option would look like a
  // successful read.
  if (hr == S_FALSE) return kNotFound;  // the option is not in the table (traced by the lookup)
  return S_OK;
}

HRESULT CardSurfaceFeatureHandler::Write(LONG index) {
  const FeatureEntry& entry = Entry(_feature);
  CComBSTR name(entry.name);
  // The erase feature is written whether or not the old one could be removed.
  const bool removalFailureEnds = _feature != CardSurfaceFeature::FrontPrintAndErase;
  // The index is not checked here; the writable count sets the limit, so index 1 of the block
  // print feature is refused although its table has two slots.
  return WriteFeatureOptionIndex(*this, name, entry.options, entry.writable, index, removalFailureEnds);
}

void ReadCardSurfaceFeatureOptions(IXMLDOMDocument2* ticket, CardSurfaceFeatures* features) {
  PrintTicketHandler handler(ticket);
  for (int i = 0; i < kCardSurfaceFeatureCount; ++i) {
    const auto feature = static_cast<CardSurfaceFeature>(i);
    LONG value = 0;
    const HRESULT hr = ReadCardSurfaceFeature(handler, feature, &value);
    if (FAILED(hr)) {
      TRACE_WARNING(u"%s counts as its first option (0x%08X)", CardSurfaceFeatureName(feature),
                    static_cast<unsigned>(hr));
      // Drops whatever a failed read may have left, so the field gets 0 and not its earlier
      // content.
      value = 0;
    }
    features->Option(feature) = value;
  }
}

bool ReadLaminatorPageValues(IPrintPipelinePropertyBag* bag, LONG jobId, LONG card, LaminationSettings* settings) {
  LaminationSettings stored;  // a value the bag lacks beside station 1 reads 0
  // The values land in a local record first, so the caller's settings change only once station 1
  // is known to be stored.
  if (!LaminatorEscapeProperty(bag, jobId, card, &stored)) return false;
  *settings = stored;
  TRACE_VERBOSE(u"card %d of job %d: lamination escapes %s", static_cast<int>(card), static_cast<int>(jobId),
                LaminationSettingsText(stored).c_str());
  return true;
}
