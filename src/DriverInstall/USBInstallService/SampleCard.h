// The sample card of a new print queue: the system's DLL runner runs the user-interface module's
// PrintSampleCard for the queue, and the install flow waits until it has ended.
#pragma once

#include <string>

// Runs "/C rundll32 <driver directory>\3\vlq07UI.dll,PrintSampleCard "<queue>"" through the
// command interpreter and waits for it; true when the interpreter could be started (the card's
// own outcome does not come back). False without running anything when the driver directory
// cannot be read, or for a queue name holding a double quote, which would end the quoted argument
// and hand the rest of the name to the runner as arguments of its own.
bool RunPrintSampleCard(std::u16string printerName);
