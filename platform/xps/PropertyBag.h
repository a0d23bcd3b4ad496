// The job's property bag: named VARIANT values shared by every filter of one job, behind one lock
// (filters run on their own threads).
#pragma once

#include "xps/filterpipeline.h"

namespace xps {

// A new empty bag, one reference for the caller.
IPrintPipelinePropertyBag* CreatePropertyBag();

}  // namespace xps
