// The ribbon tables: the name of each ribbon code the printers report, the codes that share the
// panels of another code, and the ribbon code of each ribbon option number of a print job. Built
// while the module loads and only read afterwards; looked up by exact key.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Ribbon code -> ribbon type name (62 codes).
extern const std::map<std::int32_t, std::u16string> RibbonTypeTable;
// Ribbon code -> the code whose panels it shares (11 codes).
extern const std::map<std::int32_t, std::int32_t> RibbonAliasTable;
// Ribbon option number of a job -> ribbon code (18 options).
extern const std::map<std::int32_t, std::int32_t> RibbonOptionTable;
// The same table under the name the filters use: split-ribbon-panels mode of a job -> the ribbon
// code the mode is made for.
inline const std::map<std::int32_t, std::int32_t>& SplitModeRibbonTable = RibbonOptionTable;

// Builds the contents of RibbonTypeTable.
std::map<std::int32_t, std::u16string> InitRibbonTypeTable();
