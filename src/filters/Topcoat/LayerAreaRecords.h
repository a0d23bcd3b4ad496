// The area records of a page that the layer pages and the blocking filter read: the topcoat
// areas ("~TA%" added, "~TR%" removed) and the blocking areas ("~PB%") page preparation stored
// for the page, as path markup; and the writing of markup into a part.
#pragma once

#include <string>

#include "xps/filterpipeline.h"

// The page's topcoat area paths; *removal true when they are removal areas (the layer then goes
// everywhere else). Empty when the page has none.
std::u16string TopcoatAreaMarkup(IPrintPipelinePropertyBag* bag, LONG jobId, LONG pageKey, bool* removal);
bool TopcoatAreasExist(IPrintPipelinePropertyBag* bag, LONG jobId, LONG pageKey);
// The page's blocking area paths in the colour and stroke thickness, each followed by a line
// break; empty when the page has none.
std::u16string BlockingAreaMarkup(IPrintPipelinePropertyBag* bag, LONG jobId, LONG pageKey, int strokeThickness,
                                  const std::u16string& colour);
bool BlockingAreasExist(IPrintPipelinePropertyBag* bag, LONG jobId, LONG pageKey);

// The markup as UTF-8 without a byte-order mark in one write; E_POINTER for a null stream, the
// failure of the conversion or the write.
HRESULT WriteMarkupToStream(const std::u16string& markup, IPrintWriteStream* stream);
