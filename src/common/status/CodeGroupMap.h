// The printer-state tracker's map from a printer message number to the value that replaces the
// one passed with that message. Built while the module initialises; only read afterwards.
#pragma once

#include "win32/WinTypes.h"

// (Re)builds the map: 103, 121 and 173 each map to 2.
void InitCodeGroupMap();

// The mapped value of a message number, or -1 when the number is not in the map.
int LookupCodeGroup(ULONG messageNumber);
