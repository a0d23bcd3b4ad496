/*
 * Writes the version 1 document by listing its nine counters in element order and appending each
 * through the base class; the printer state goes out as a number, not as a word.
 */
#include "common/status/CounterStatus1.h"

#include "common/system/CoInitializeGuard.h"

CComBSTR CCounterStatus1::WriteXml() {
  CoInitializeGuard com;
  return WriteCounterDocument({u"Printer counter xml file.", RecordName, u"\\CounterStatus1.xml"}, [this] {
    for (Counter counter :
         {&CCounterStatus::CurrentPicked, &CCounterStatus::TotalPicked, &CCounterStatus::CurrentCompleted,
          &CCounterStatus::TotalCompleted, &CCounterStatus::CurrentRejected, &CCounterStatus::TotalRejected,
          &CCounterStatus::CurrentLost, &CCounterStatus::TotalLost, &CCounterStatus::PrinterStatus})
      AppendCounter(counter);
  });
}
