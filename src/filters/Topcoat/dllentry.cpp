// The entry points of the topcoat filter DLL: its class identifier, trace provider and filter class.
#include "FilterDllEntry.h"
#include "TopcoatFilter.h"

// The filter's COM class.
const CLSID kFilterClassId = {0x1FFD7846, 0x43D2, 0x4621, {0xB6, 0xE5, 0x20, 0x3B, 0xB5, 0xA8, 0x84, 0x4F}};

VLQ07_FILTER_TRACE_PROVIDER("vlq07Topcoat",
                            {0x203C6353, 0xA226, 0x445F, {0x96, 0xBC, 0x1A, 0x2B, 0x11, 0xF3, 0x0E, 0x2D}})
VLQ07_FILTER_DLL(TopcoatFilter)
