// The print-ticket features of one card side that decide its layer pages: where the topcoat goes
// and which standard area it spares, whether a custom bitmap replaces it, how a rewritable card
// is erased, and where a retransfer printer puts primer and inhibitor; and the per-card
// lamination values that page preparation stores from the "~LM%" escape.
//
// Every feature is one of the driver's private features. An option index is the position of the
// ticket's selected option in the feature's option table, names compared whole and
// case-sensitively without their prefix.
#pragma once

#include "common/printschema/PrintTicketHandler.h"
#include "filters/common/LaminationPrintTicketHandler.h"
#include "xps/filterpipeline.h"

// The eleven features, in the order of their fields in CardSurfaceFeatures.
enum class CardSurfaceFeature : int {
  FrontRetransferPrint = 0,    // "PageFrontRetransferPrint": "All", "Except"
  FrontRetransferBlockPrint,   // "PageFrontRetransferBlockPrint": "ISO_7816_ContactedSmartCard", an empty slot
  BackRetransferInhibitPrint,  // "PageBackRetransferInhibitPrint": ISO 3, ISO 2, JIS stripes
  BackRetransferPrint,         // "PageBackRetransferPrint": "All", "Except"
  FrontPrintAndErase,          // "PageFrontPrintAndErase": "All", "Custom"
  FrontCustomTopcoatBitmap,    // "PageFrontCustomTopcoatBitmap": "None", "CustomBMP"
  BackCustomTopcoatBitmap,     // "PageBackCustomTopcoatBitmap": "None", "CustomBMP"
  FrontTopcoatException,       // "PageFrontTopcoatException": ISO 3, smart card, ISO 2, JIS
  FrontPrintAndTopcoat,        // "PageFrontPrintAndTopcoat": "All", "Except"
  BackTopcoatException,        // "PageBackTopcoatException": as the front's
  BackPrintAndTopcoat,         // "PageBackPrintAndTopcoat": "All", "Except"
};
inline constexpr int kCardSurfaceFeatureCount = 11;

// The features of the side being handled, with its card side and orientation.
struct CardSurfaceFeatures {
  LONG duplexType = 0;   // 0 one-sided card, 1 front of a two-sided card, 2 its back
  LONG orientation = 0;  // "PageOrientation": 0 "Landscape", 1 "Portrait"
  LONG frontRetransferPrint = 0;
  LONG frontRetransferBlockPrint = 0;
  LONG backRetransferInhibitPrint = 0;
  LONG backRetransferPrint = 0;
  LONG frontPrintAndErase = 0;
  LONG frontCustomTopcoatBitmap = 0;
  LONG backCustomTopcoatBitmap = 0;
  LONG frontTopcoatException = 0;
  LONG frontPrintAndTopcoat = 0;
  LONG backTopcoatException = 0;
  LONG backPrintAndTopcoat = 0;

  bool IsFront() const { return duplexType == 0 || duplexType == 1; }
  bool IsPortrait() const { return orientation == 1; }
  LONG& Option(CardSurfaceFeature feature);
  LONG Option(CardSurfaceFeature feature) const;
};

// The feature's name without prefix.
const WCHAR* CardSurfaceFeatureName(CardSurfaceFeature feature);

// The handler of one feature over a merged ticket document.
class CardSurfaceFeatureHandler : public PrintTicketHandler {
 public:
  CardSurfaceFeatureHandler(IXMLDOMDocument2* ticket, CardSurfaceFeature feature);
  virtual ~CardSurfaceFeatureHandler();
  // S_OK with *index set; HRESULT_FROM_WIN32(ERROR_NOT_FOUND), *index left, when the ticket lacks
  // the feature or its option is not in the table (both traced as warnings); another lookup
  // failure unchanged; E_POINTER for a null out argument.
  virtual HRESULT Read(LONG* index);
  // Makes the option at the index the feature's one option. E_INVALIDARG, the ticket untouched,
  // for an index outside the table (the empty slot of "PageFrontRetransferBlockPrint" included:
  // an option without a name is no valid option to write); else S_OK or the first failing step.
  virtual HRESULT Write(LONG index);

 private:
  CardSurfaceFeature _feature;
};

// The read of a handler, through any handler of the ticket (one handler reads many features).
HRESULT ReadCardSurfaceFeature(PrintTicketHandler& ticket, CardSurfaceFeature feature, LONG* index);

// Reads the eleven features into their fields, each on its own: a feature that is absent,
// carries an unknown option or cannot be read gives 0 in its field (traced as a warning).
// duplexType and orientation are left as they are.
void ReadCardSurfaceFeatureOptions(IXMLDOMDocument2* ticket, CardSurfaceFeatures* features);

// The card's lamination values that page preparation stored ("laminator_station1_<job>_<card>",
// "..._station2_...", "..._debow_..."): true and the values when the card's station 1 value is
// stored, a missing station 2 or debow value reading as 0; false, the record untouched, when it
// is not. A failure of the bag other than "not found" is thrown as its HRESULT.
bool ReadLaminatorPageValues(IPrintPipelinePropertyBag* bag, LONG jobId, LONG card, LaminationSettings* settings);
