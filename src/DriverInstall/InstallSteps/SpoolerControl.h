// The installers' control of the print spooler and of the USB web proxy service's program:
// stopping and starting the spooler and waiting for it, counting and purging the print jobs of
// the driver's queues, and running the service program from the printer-driver folder or from
// its deployed copy in the data folder.
#pragma once

#include <string>

#include "win32/WinTypes.h"

// How long RestartSpooler waits at most for the spooler to start or to stop.
inline constexpr DWORD kSpoolerWaitLimitMs = 60000;

// Runs " /C net start spooler /y" (start set) or " /C net stop spooler /y" through the command
// processor, then looks every second until a process "spoolsv.exe" runs (start) or none runs
// (stop). After kSpoolerWaitLimitMs of the clock it stops waiting and traces that the spooler
// did not start or stop, so the installer never hangs; the caller's next step then meets the
// spooler as it is.
void RestartSpooler(bool start);

// The number of jobs of the queue; 0 when it cannot be opened or its jobs cannot be listed.
DWORD CountPrinterJobs(const std::u16string& queueName);

// True when a queue of the driver "Orvanta" (the name as written) has a job.
bool AnyDriverQueueHasJobs();

// Purges the jobs of every queue of the driver that has some (a queue that cannot be opened or
// purged is traced and the next follows). False only when the queues cannot be listed or there
// is none.
bool PurgePendingPrintJobs();

// Runs "/C " + the printer-driver folder's "\vlq07XPSWinService.exe" + arguments (" -i", " -k",
// " -s", " -u") through the command processor and sleeps 2000 ms; nothing when the program is
// missing. Always 0.
DWORD RunWebProxyServiceProgram(const std::u16string& arguments);

// The same with the short path of the deployed copy, the common application-data folder's
// "\Mirelda\Orvanta\Service\vlq07XPSWinService.exe". Always 0.
DWORD RunDeployedWebProxyServiceProgram(const std::u16string& arguments);
