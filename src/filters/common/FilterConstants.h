// The names the filters share, each held once as a process-wide constant in the form its users
// hand it on: BSTRs for the names that go to COM calls (property-bag record names and item
// words), wide text for the item words of the impresser records and the clean-up list separator,
// and the colour in which a card design draws the UV panel's content.
//
// The constants are created when the module that holds them loads; a BSTR that cannot be
// allocated then throws the COM support library's exception (_com_error(E_OUTOFMEMORY)).
#pragma once

#include "com/ComBSTR.h"
#include "win32/WinTypes.h"

namespace FilterConstants {

// Property-bag record names.
inline const CComBSTR DuplexTypeRecord{u"duplexType"};
inline const CComBSTR FixedPageCountRecord{u"fixedPageCount"};
inline const CComBSTR EmbossRecord{u"emboss"};
inline const CComBSTR KPanelMaskRecordName{u"KPanelMask"};
inline const CComBSTR MagStripeRecord{u"MagStripe"};
inline const CComBSTR InputHopperEscapeRecord{u"InputHopperEscape"};
inline const CComBSTR ImpresserEscapeRecord{u"ImpresserEscape"};
inline const CComBSTR LaminatorImpresserEscapeRecord{u"LaminatorImpresserEscape"};
inline const CComBSTR LaminatorRecord{u"laminator"};
inline const CComBSTR RetransferPassesFrontRecord{u"RetransferPassesFront"};
inline const CComBSTR RetransferPassesBackRecord{u"RetransferPassesBack"};
inline const CComBSTR ImageOriginRecord{u"ImageOrigin"};
inline const CComBSTR ImageOriginPageSizeDtcRecord{u"ImageOriginPageSizeDTC"};
inline const CComBSTR CleanerRecord{u"cleaner"};

// Item words of the laminator records.
inline const CComBSTR LaminatorStation1Item{u"station1"};
inline const CComBSTR LaminatorStation2Item{u"station2"};
inline const CComBSTR LaminatorDebowItem{u"debow"};

// Item words of the impresser escape records.
inline constexpr char16_t ImpresserItem[] = u"impresser";
inline constexpr char16_t ImpresserLocation1Item[] = u"impresserLocation1";
inline constexpr char16_t ImpresserLocation2Item[] = u"impresserLocation2";
inline constexpr char16_t ImpresserLocation3Item[] = u"impresserLocation3";

// What ends every key in the job's clean-up list.
inline constexpr char16_t CleanupListSeparator[] = u";";

// The UV panel's colour: red, green and blue 0xD9, six upper-case hexadecimal digits without a
// number sign or alpha. The separator filter tells the UV panel's content by it.
inline constexpr char16_t UvPanelColor[] = u"D9D9D9";

// The most copies of a document the driver prints: a larger count in a document's ticket is
// clamped to it (the renderer), and the print tools refuse more.
inline constexpr LONG MaxCopyCount = 999;

}  // namespace FilterConstants
