// A stand-in for the notification client, for the tests of the programs that start, signal and
// end it: it creates the two events the real client creates, says it is ready for input, waits
// on them, and ends when the exit event is set.
#include "system/Processes.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

int main() {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, u"Global\\VLQ07PrinterChange"),
                      CreateEventW(nullptr, FALSE, FALSE, u"Global\\VLQ07PrinterDisplayExit")};
  if (!events[0] || !events[1]) return 2;
  sys::ReportInputIdle();
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) continue;  // the printers changed: the real client registers again
    break;
  }
  CloseHandle(events[0]);
  CloseHandle(events[1]);
  return 0;
}
