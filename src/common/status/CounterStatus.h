// The counter status record: the printer's card counters as the language monitor last read them
// (picked, completed, rejected and lost cards, each current and total; cards per input hopper,
// exception slot and rear slot; cards per output hopper; cleaning counters), the printer's state
// code and its input hopper type. This class writes and reads the full document ("CounterStatus",
// 28 elements); CCounterStatus1 and CCounterStatus2 write the versioned documents.
#pragma once

#include <functional>

#include "com/ComBSTR.h"
#include "common/status/StatusDocument.h"
#include "xml/msxml6.h"

class CCounterStatus {
 public:
  static constexpr int kCounterCount = 36;

  // Record name "CounterStatus".
  CCounterStatus();
  explicit CCounterStatus(CComBSTR recordName);
  virtual ~CCounterStatus();

  // The document of the object's form; null when it could not be built.
  virtual CComBSTR WriteXml();
  // Sets the counters from a full-form document. A text that is not well-formed XML changes
  // nothing; a failure part-way keeps the counters read before it. Throws only when COM cannot be
  // initialised (the bare HRESULT of CoInitializeGuard).
  void ReadXml(CComBSTR xml);

  // Sets the record name, every counter to 0, SaveToDisk to false and the element names.
  void InitCounterNames(CComBSTR recordName);
  // Reads one counter from the element at RecordName "/" name: S_OK, S_FALSE when there is none
  // (counter untouched), or the DOM's failure; throws for a text that is not a 32-bit number.
  HRESULT ReadIntElement(IXMLDOMDocument* document, CComBSTR name, int& counter);

  CComBSTR RecordName;
  // The element name of each counter, in the declaration order of the counters below.
  CComBSTR ElementNames[kCounterCount];

  int CurrentPicked = 0, TotalPicked = 0;
  int CurrentCompleted = 0, TotalCompleted = 0;
  int CurrentRejected = 0, TotalRejected = 0;
  int CurrentLost = 0, TotalLost = 0;
  int PrinterStatus = 0;  // the printer state code; 1 stands for an unavailable printer
  int CurrentExitedOutputHopperMain = 0, TotalExitedOutputHopperMain = 0;
  int CurrentExitedOutputHopper1 = 0, TotalExitedOutputHopper1 = 0;
  int CurrentExitedOutputHopper2 = 0, TotalExitedOutputHopper2 = 0;
  int CurrentExitedOutputHopper3 = 0, TotalExitedOutputHopper3 = 0;
  int CurrentPickedInputHopper1 = 0, TotalPickedInputHopper1 = 0;
  int CurrentPickedInputHopper2 = 0, TotalPickedInputHopper2 = 0;
  int CurrentPickedInputHopper3 = 0, TotalPickedInputHopper3 = 0;
  int CurrentPickedInputHopper4 = 0, TotalPickedInputHopper4 = 0;
  int CurrentPickedInputHopper5 = 0, TotalPickedInputHopper5 = 0;
  int CurrentPickedInputHopper6 = 0, TotalPickedInputHopper6 = 0;
  int CurrentPickedExceptionSlot = 0, TotalPickedExceptionSlot = 0;
  int CurrentPickedRearSlot = 0, TotalPickedRearSlot = 0;
  int InputHopperType = 0;
  int CardsPickedSinceCleaningCard = 0;
  int CleaningCardsRun = 0;

  // The debug copy is saved too when set.
  bool SaveToDisk = false;
  // How the last ReadXml ended: S_OK, or the HRESULT of the failure it caught.
  HRESULT ReadResult = S_OK;

 protected:
  using Counter = int CCounterStatus::*;
  // Builds a document of `form` whose children `appendCounters` appends with AppendCounter.
  CComBSTR WriteCounterDocument(const StatusDocumentForm& form, const std::function<void()>& appendCounters);
  // Appends one counter, named by its element name, to the document being written; a failure
  // goes to ThrowHrError.
  void AppendCounter(Counter counter);
  // The same for a counter whose value is shown as `text`.
  void AppendCounter(Counter counter, CComBSTR text);

 private:
  CComPtr<IXMLDOMDocument2> m_document;
  CComPtr<IXMLDOMElement> m_root;
};

// The decimal text of a counter ("%d").
CComBSTR CounterToBstr(int value);

// Appends to `root` a text node "\n\t" and an element named `name` holding `value`. Every failure
// becomes the result (traced); a non-negative result is success.
HRESULT AppendCounterElement(IXMLDOMDocument* document, IXMLDOMElement* root, CComBSTR name, CComBSTR value);
