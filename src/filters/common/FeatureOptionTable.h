// The two steps every print-ticket feature handler shares: the position of a feature's selected
// option in the handler's option table, and replacing a feature by one with a given option.
#pragma once

#include <span>

#include "common/printschema/PrintTicketHandler.h"

// An option table: option texts by position; a null entry is an empty slot that holds no option.
using FeatureOptionTable = std::span<const WCHAR* const>;

// The position of the feature's selected option in the table (whole texts, case counting). S_OK
// with *index set; S_FALSE when the option is not in the table; the lookup's failure otherwise
// (HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a ticket without the feature). *index changes only
// with S_OK.
HRESULT ReadFeatureOptionIndex(PrintTicketHandler& handler, BSTR featureName, FeatureOptionTable table, LONG* index);

// Replaces every feature of that name by one whose one option is "ns0000:" + the option text,
// appended as the ticket root's last child. The new feature is made, and the root found, before
// the old one is removed; a failed removal ends the write only when asked to.
HRESULT WriteFeatureOptionText(PrintTicketHandler& handler, BSTR featureName, const WCHAR* optionText,
                               bool removalFailureEnds = false);

// Write with the option at that position of the table; E_INVALIDARG, and the ticket untouched,
// for a position outside [0, count) or an empty slot.
HRESULT WriteFeatureOptionIndex(PrintTicketHandler& handler, BSTR featureName, FeatureOptionTable table, LONG count,
                                LONG index, bool removalFailureEnds = false);
