// The names of the two card sizes: the forms of the print tickets and devmodes, and the ready
// media published for a print queue.
#pragma once

#include "com/ComBSTR.h"

inline const CComBSTR kCardSizeIsoId1(u"ISO ID-1 (85.60 x 53.98 mm)");
inline const CComBSTR kCardSizeIsoId1Retransfer(u"ISO ID-1 Retransfer");
