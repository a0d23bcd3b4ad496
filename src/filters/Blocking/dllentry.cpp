// The entry points of the blocking filter DLL: its class identifier, trace provider and filter class.
#include "BlockingFilter.h"
#include "FilterDllEntry.h"

// The filter's COM class.
const CLSID kFilterClassId = {0x5B42CA2A, 0x50D2, 0x460C, {0x9B, 0x00, 0x9C, 0x5F, 0x6A, 0x73, 0xA1, 0x05}};

VLQ07_FILTER_TRACE_PROVIDER("vlq07Blocking",
                            {0xFB3EAF4B, 0x97FB, 0x4FC9, {0x92, 0x7B, 0xFB, 0xBE, 0x77, 0xCD, 0x8A, 0x81}})
VLQ07_FILTER_DLL(BlockingFilter)
