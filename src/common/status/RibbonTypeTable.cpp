/*
 * Defines the maps that lead from ribbon codes to names, from codes to shared codes and from
 * option numbers to codes. The targets of the alias and option tables are all keys of the name
 * table, so a lookup in either can be followed by one for the name. The maps are built during
 * dynamic initialisation, so initialisers in other source files cannot count on finding them
 * filled.
 */
#include "common/status/RibbonTypeTable.h"

#include <utility>

std::map<std::int32_t, std::u16string> InitRibbonTypeTable() {
  // Names repeat, for example Monochrome and MTKT, so a name does not lead back to a single code.
  static const std::pair<std::int32_t, const char16_t*> kTypes[] = {
      {0x01030001, u"KT"},
      {0x010D0001, u"KTT"},
      {0x01130001, u"WTT"},
      {0x01040001, u"Monochrome"},
      {0x01040002, u"Monochrome"},
      {0x01060001, u"Monochrome"},
      {0x01070001, u"Monochrome"},
      {0x01050001, u"Monochrome"},
      {0x01050002, u"Monochrome"},
      {0x01080001, u"Monochrome"},
      {0x01060002, u"Monochrome"},
      {0x01050003, u"Monochrome"},
      {0x01040003, u"Monochrome"},
      {0x01050004, u"Monochrome"},
      {0x01050005, u"Monochrome"},
      {0x01120001, u"MT"},
      {0x010F0003, u"GTKT"},
      {0x010F0001, u"STKT"},
      {0x010F0002, u"MTKT"},
      {0x010F0004, u"MTKT"},
      {0x010F0008, u"MTKT"},
      {0x010F0010, u"MTKT"},
      {0x010F0020, u"MTKT"},
      {0x00000000, u"No_Supply"},
      {0x000F423F, u"Supply_Not_Supported"},
      {0x010B0001, u"YMCK"},
      {0x010E0001, u"YMCKFKT"},
      {0x01430001, u"YMCKFT"},
      {0x010C0001, u"YMCKK"},
      {0x01440001, u"YMCXK"},
      {0x01010001, u"YMCKT"},
      {0x01410001, u"YMCKT98ni"},
      {0x01020001, u"ymcKT"},
      {0x010A0001, u"YMCKTK"},
      {0x01090001, u"YMCKTKT"},
      {0x01420001, u"YMCKTShort98ni"},
      {0x01100001, u"YMCKTKT98"},
      {0x01110001, u"ymcKTKT98"},
      {0x01410002, u"YMCKT_PETG"},
      {0x01450001, u"YMCKLKT98ni"},
      {0x01460001, u"YMCK98ni"},
      {0x01470001, u"YMCKK98ni"},
      {0x01480001, u"YMCKFKT98ni"},
      {0x11480001, u"YMCKFKT98ni"},
      {0x11450001, u"YMCKLKT98ni"},
      {0x01030C01, u"KTcloak"},
      {0x010F0C01, u"STKTcloak"},
      {0x010F0C03, u"GTKTcloak"},
      {0x01120C01, u"STcloak"},
      {0x01130C01, u"WKcloak"},
      {0x09030001, u"CMYKP"},
      {0x09040001, u"CMYKP_KP"},
      {0x090A0001, u"CMYP_KPi"},
      {0x090B0001, u"CMYKP_KPi"},
      {0x090F0001, u"CMYK_Ki"},
      {0x09090001, u"FCMYP_KP"},
      {0x09810001, u"RetransferFilm"},
      {0x09820001, u"RetransferFilmDNP"},
      {0x090D0001, u"CMYK"},
      {0x090E0001, u"CMYKK"},
      {0x010F8001, u"STKT"},
      {0x09110001, u"CMYKR"},
  };
  std::map<std::int32_t, std::u16string> table;
  // emplace keeps the first entry of a key and silently drops a later one; a code listed twice
  // would show only as a smaller table.
  for (const auto& [code, name] : kTypes) table.emplace(code, name);
  return table;
}

// A const object at namespace scope is local to its source file unless declared extern before, so
// these definitions need the header included above.
const std::map<std::int32_t, std::u16string> RibbonTypeTable = InitRibbonTypeTable();

// One step is enough, because no target is itself a key: 0x01410002 leads to 0x01010001 and ends
// there.
const std::map<std::int32_t, std::int32_t> RibbonAliasTable = {
    {0x01410001, 0x01010001}, {0x01420001, 0x01010001}, {0x01020001, 0x01010001}, {0x01410002, 0x01010001},
    {0x01030C01, 0x01030001}, {0x010F0004, 0x010F0001}, {0x010F0008, 0x010F0001}, {0x010F0010, 0x010F0001},
    {0x010F0020, 0x010F0001}, {0x01100001, 0x01090001}, {0x01110001, 0x01090001},
};

// Several options may share a code, as 1, 2 and 3 do. SplitModeRibbonTable refers to this same
// map, so a change here affects both uses.
const std::map<std::int32_t, std::int32_t> RibbonOptionTable = {
    {1, 0x01010001},  {2, 0x01010001},  {3, 0x01010001},  {4, 0x010A0001},  {5, 0x01090001},  {6, 0x01090001},
    {7, 0x010E0001},  {8, 0x11480001},  {9, 0x010F8001},  {10, 0x01120001}, {11, 0x010F8001}, {12, 0x010F0003},
    {13, 0x01450001}, {14, 0x11450001}, {15, 0x090A0001}, {16, 0x09090001}, {17, 0x090F0001}, {18, 0x090F0001},
};
