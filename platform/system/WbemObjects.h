// What the layer's WMI files share: plain objects whose properties are texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "system/Wbemidl.h"

namespace sys {

// A new object (one reference for the caller) with the properties given, all texts.
IWbemClassObject* NewTextObject(const std::vector<std::pair<std::string, std::string>>& properties);

// A BSTR argument as UTF-8 ("" for null).
std::string NarrowBstr(const BSTR text);

}  // namespace sys
