/*
 * Passes the index straight to the shared foundation's path lookup.
 */
#include "filters/common/FilterConfigFiles.h"

std::u16string GetDriverIniPath(int index) { return GetConfigFilePath(index); }
