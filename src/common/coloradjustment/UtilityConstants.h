// The driver's text log file and the colour-profile key table of the shared utilities.
#pragma once

#include <map>
#include <string>

inline const std::string kDriverLogFile = "c:\\XPSDriverLog\\log.txt";

// A colour profile's display name to its key; looked up by the whole name, case counting.
inline const std::map<std::u16string, std::string> ColorProfileKeyTable = {
    {u"TrueColor (ICC)", "TrueColor_ICC"},
    {u"Legacy PV/KW", "Legacy_PVKW"},
    {u"Legacy PV wLUT", "Legacy_PV410LUT"},
    {u"Vivid", "Vivid"},
    {u"NQ/HX", "Legacy_NQHX"},
    {u"Custom", "Custom"},
    {u"Adobe RGB", "AdobeRGB"},
};
