// The sub-folder of the product's folder that holds the USB web proxy service program.
#pragma once

#include <string>

inline const std::u16string kServiceFolder = u"\\Service";
