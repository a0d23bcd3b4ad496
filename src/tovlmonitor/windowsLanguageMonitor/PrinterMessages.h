// The numbers of user messages and what goes with them: below 100 printer events, 100 to 499
// printer conditions, 500 and above the driver's own messages. Severities, the overrides that
// make a condition block the print worker, the help address suffix of the printer model and the
// conditions the administrator chose to ignore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The severity of a driver message; every number the table lacks has severity 4.
std::uint32_t MessageSeverity(std::uint32_t messageNumber);

// The severity that replaces the one passed with the message (103, 121 and 173: 2), or none.
std::optional<std::uint32_t> GetSeverityOverride(std::uint32_t messageNumber);

// The model's help suffix: "14" for an enhanced dye-film printer with "PrintEngine" 0; otherwise
// by "PrintEngine": 1 "5", 0 empty, any other value "14".
std::u16string ModelSuffix(bool enhancedDtcPrinter, int printEngine);

// The condition numbers of "errorOverridesToIgnore" in [DisabledErrorMessages] of
// "DisabledErrorMessages.ini": its white-space separated words; empty when there are none.
std::vector<std::u16string> ReadErrorOverridesToIgnore();
