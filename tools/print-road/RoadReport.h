// What the road reports of a document's job, as the road's programs print it: the job, its cards
// with their sides' panels and data documents (sizes, depths, resolutions), the printer's actions
// and the time of each stage.
#pragma once

#include <ostream>
#include <string>

#include "PrintRoad.h"

namespace printroad {

// The document's result; card folders are named relative to the printer's output folder.
void ShowResult(std::ostream& out, const DocumentResult& result, const std::string& outFolder);

}  // namespace printroad
