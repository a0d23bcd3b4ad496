// The entry points of the separator filter DLL: its class identifier, trace provider and filter class.
#include "FilterDllEntry.h"
#include "SeparatorFilter.h"

// The filter's COM class.
const CLSID kFilterClassId = {0xF155A2C1, 0x4CDA, 0x4184, {0x8F, 0x7F, 0x5D, 0x10, 0x9D, 0x33, 0x59, 0x8B}};

VLQ07_FILTER_TRACE_PROVIDER("vlq07Separator",
                            {0xF3ADEA1E, 0x7B31, 0x4E0E, {0x86, 0xF4, 0xB0, 0x41, 0x88, 0xA9, 0xD7, 0x6E}})
VLQ07_FILTER_DLL(SeparatorFilter)
