/*
 * Writes the printer state as a word, then the counter groups picked by the input hopper type,
 * then ten closing counters. The choice is made inside the callback given to WriteCounterDocument,
 * so the order of the AppendCounter calls is the order of the elements.
 */
#include "common/status/CounterStatus2.h"

#include <cstdint>

#include "common/status/CounterStatusNames.h"
#include "common/status/PrinterInfoNames.h"
#include "common/system/CoInitializeGuard.h"

namespace {

// Codes outside 1 to 6, such as 0 or 7, give the word for an unknown state.
const std::u16string& PrinterStateWord(int status) {
  switch (status) {
    case 1: return kWordUnavailable;
    case 2: return kWordReady;
    case 3: return kWordBusy;
    case 4: return kWordPaused;
    case 5: return kWordSuspended;
    case 6: return kWordInitialize;
    default: return kWordUnknown;
  }
}

}  // namespace

CCounterStatus2::CCounterStatus2() : CCounterStatus(kRecordCounterStatus2) {}

CComBSTR CCounterStatus2::WriteXml() {
  CoInitializeGuard com;
  // The root name is the constant, not RecordName, so changing RecordName does not rename this
  // document.
  return WriteCounterDocument({u"Printer counter2 xml file.", kRecordCounterStatus2, u"\\CounterStatus2.xml"}, [this] {
    using C = CCounterStatus;
    AppendCounter(&C::PrinterStatus, CComBSTR(std::u16string_view(PrinterStateWord(PrinterStatus))));
    // This leaves only the callback; WriteCounterDocument still completes the document, which then
    // holds the state alone.
    if (PrinterStatus == 1) return;
    // As unsigned, a negative type becomes a large number: -1 turns into 4294967295 and takes the
    // branch for 6 and above.
    const std::uint32_t type = static_cast<std::uint32_t>(InputHopperType);
    // The groups add up. Type 4 writes the slot pair, hopper 1 and hoppers 2 to 6, so 2 + 2 + 10
    // elements between the state and the ten closing counters.
    if (type == 2 || type == 4) {
      AppendCounter(&C::CurrentPickedExceptionSlot);
      AppendCounter(&C::TotalPickedExceptionSlot);
    }
    if (type >= 2 && type <= 5) {
      AppendCounter(&C::CurrentPickedInputHopper1);
      AppendCounter(&C::TotalPickedInputHopper1);
    }
    if (type >= 3 && type <= 5) {
      for (Counter counter : {&C::CurrentPickedInputHopper2, &C::TotalPickedInputHopper2, &C::CurrentPickedInputHopper3,
                              &C::TotalPickedInputHopper3, &C::CurrentPickedInputHopper4, &C::TotalPickedInputHopper4,
                              &C::CurrentPickedInputHopper5, &C::TotalPickedInputHopper5, &C::CurrentPickedInputHopper6,
                              &C::TotalPickedInputHopper6})
        AppendCounter(counter);
    }
    // Here the input hoppers start at 4; the pairs for hoppers 1 to 3 are not written for these
    // types.
    if (type >= 6) {
      for (Counter counter :
           {&C::CurrentExitedOutputHopperMain, &C::TotalExitedOutputHopperMain, &C::CurrentExitedOutputHopper1,
            &C::TotalExitedOutputHopper1, &C::CurrentExitedOutputHopper2, &C::TotalExitedOutputHopper2,
            &C::CurrentExitedOutputHopper3, &C::TotalExitedOutputHopper3, &C::CurrentPickedInputHopper4,
            &C::TotalPickedInputHopper4, &C::CurrentPickedInputHopper5, &C::TotalPickedInputHopper5,
            &C::CurrentPickedInputHopper6, &C::TotalPickedInputHopper6})
        AppendCounter(counter);
    }
    for (Counter counter :
         {&C::CurrentPicked, &C::TotalPicked, &C::CurrentCompleted, &C::TotalCompleted, &C::CurrentRejected,
          &C::TotalRejected, &C::CurrentLost, &C::TotalLost, &C::CardsPickedSinceCleaningCard, &C::CleaningCardsRun})
      AppendCounter(counter);
  });
}
