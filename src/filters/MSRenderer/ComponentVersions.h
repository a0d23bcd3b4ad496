// The version strings the card manifest reports: the product and file version of the renderer
// module's own version block.
#pragma once

#include <string>

// Each output is replaced only when the module's version block can be read (traced otherwise).
void GetComponentVersions(std::string& productVersion, std::string& fileVersion);
