// A stand-in for the notification client, for the tests of the programs that start, signal and
// end it: it creates the two events the real client creates, says it is ready for input, waits
// on them, and ends when the exit event is set.
#include <cstdio>
#include <cstring>

#include "system/Processes.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Wait.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts(
        "usage: vlq07ClientNotify\n"
        "  Stands in for the notification client: makes the events \"Global\\VLQ07PrinterChange\" and\n"
        "  \"Global\\VLQ07PrinterDisplayExit\", and ends when the second is set.");
    return 0;
  }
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
