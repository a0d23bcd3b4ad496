// Names the printer-state tracker looks for in what the printer reports.
#pragma once

#include <string>
#include <vector>

// Two supplies as the printer names them.
inline const std::string kFilmPrinterFilm = "FilmPrinter-Film";
inline const std::string kFilmPrinterRibbon = "FilmPrinter-Ribbon";

// Model names, tested in this order against the printer's model text; the first one contained
// in it ends the test.
inline const std::vector<std::u16string> ModelNameList = {u"LZ560", u"KW913", u"LZ565", u"GW2"};
