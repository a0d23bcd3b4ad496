// The standard shapes of the layer pages, as XPS Path markup in upright (portrait) card
// coordinates of 1/96 inch: the whole card, and the areas that stay free of topcoat, inhibitor or
// primer over a magnetic stripe (ISO 3-track, ISO 2-track, JIS single-track) or the contacts of
// an ISO 7816 smart card. Direct-to-card shapes lie on a card of 204.8 x 324.8, retransfer ones
// on a page 336.96 high; retransfer shapes come in a standard set and a set for jobs whose page
// has the direct-to-card card size ("ImageOriginPageSizeDTC").
//
// Every text is one complete Path element with its exact spacing. An empty text means no mask.
#pragma once

#include <string>

// The whole card, black.
extern const std::u16string FullCardTopcoatPath;

// By the side's "Page...PrintAndTopcoat" option (0 "All", 1 "Except") and "Page...TopcoatException"
// option (0 ISO 3, 1 smart card, 2 ISO 2, 3 JIS): the whole card for 0, the white exception area
// for 1, empty for another mode or an exception without a shape.
std::u16string TopcoatMask(long mode, long exception);
// The black stripe band of the "PageBackRetransferInhibitPrint" option (0 ISO 3, 1 ISO 2, 2 JIS);
// empty for another option.
std::u16string InhibitorMask(long key, bool dtcPageSize);
// The same band in white with a stroke: a template whose "%d" takes the stroke thickness and
// whose "%s" takes the stroke colour; empty for another option.
std::u16string StrokedStripeMask(long key, bool dtcPageSize);
// The stroked band filled in; empty for another option.
std::u16string StrokedStripeMask(long key, bool dtcPageSize, int thickness, const std::u16string& colour);
// The white smart-card contact area of the "PageFrontRetransferBlockPrint" option 0; empty for
// option 1 (its empty slot) and any other option.
std::u16string SmartCardContactMask(long key, bool dtcPageSize);
