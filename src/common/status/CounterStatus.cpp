/*
 * Keeps the printer counters as plain int members and drives their reset, writing and reading from
 * one table of element names and member pointers. WriteXml and ReadXml walk that table, skipping
 * the entries outside the full form. Derived classes choose their own counters by passing a
 * callback to WriteCounterDocument, and the callback calls AppendCounter, which works on
 * m_document and m_root. COM has to be initialised around all DOM work, so the public read and
 * write methods each hold a CoInitializeGuard.
 */
#include "common/status/CounterStatus.h"

#include <iterator>

#include "common/system/CoInitializeGuard.h"
#include "common/system/HrError.h"
#include "trace/Trace.h"

namespace {

using C = CCounterStatus;

// The pointer to member lets one loop reach any counter of any record, as in record.*member.
struct CounterEntry {
  const OLECHAR* name;
  int CCounterStatus::*member;
};

// Every counter with its element name, in declaration order.
const CounterEntry kCounters[C::kCounterCount] = {
    {u"CurrentPicked", &C::CurrentPicked},
    {u"TotalPicked", &C::TotalPicked},
    {u"CurrentCompleted", &C::CurrentCompleted},
    {u"TotalCompleted", &C::TotalCompleted},
    {u"CurrentRejected", &C::CurrentRejected},
    {u"TotalRejected", &C::TotalRejected},
    {u"CurrentLost", &C::CurrentLost},
    {u"TotalLost", &C::TotalLost},
    {u"PrinterStatus", &C::PrinterStatus},
    {u"CurrentExitedOutputHopperMain", &C::CurrentExitedOutputHopperMain},
    {u"TotalExitedOutputHopperMain", &C::TotalExitedOutputHopperMain},
    {u"CurrentExitedOutputHopper1", &C::CurrentExitedOutputHopper1},
    {u"TotalExitedOutputHopper1", &C::TotalExitedOutputHopper1},
    {u"CurrentExitedOutputHopper2", &C::CurrentExitedOutputHopper2},
    {u"TotalExitedOutputHopper2", &C::TotalExitedOutputHopper2},
    {u"CurrentExitedOutputHopper3", &C::CurrentExitedOutputHopper3},
    {u"TotalExitedOutputHopper3", &C::TotalExitedOutputHopper3},
    {u"CurrentPickedInputHopper1", &C::CurrentPickedInputHopper1},
    {u"TotalPickedInputHopper1", &C::TotalPickedInputHopper1},
    {u"CurrentPickedInputHopper2", &C::CurrentPickedInputHopper2},
    {u"TotalPickedInputHopper2", &C::TotalPickedInputHopper2},
    {u"CurrentPickedInputHopper3", &C::CurrentPickedInputHopper3},
    {u"TotalPickedInputHopper3", &C::TotalPickedInputHopper3},
    {u"CurrentPickedInputHopper4", &C::CurrentPickedInputHopper4},
    {u"TotalPickedInputHopper4", &C::TotalPickedInputHopper4},
    {u"CurrentPickedInputHopper5", &C::CurrentPickedInputHopper5},
    {u"TotalPickedInputHopper5", &C::TotalPickedInputHopper5},
    {u"CurrentPickedInputHopper6", &C::CurrentPickedInputHopper6},
    {u"TotalPickedInputHopper6", &C::TotalPickedInputHopper6},
    {u"CurrentPickedExceptionSlot", &C::CurrentPickedExceptionSlot},
    {u"TotalPickedExceptionSlot", &C::TotalPickedExceptionSlot},
    {u"CurrentPickedRearSlot", &C::CurrentPickedRearSlot},
    {u"TotalPickedRearSlot", &C::TotalPickedRearSlot},
    {u"InputHopperType", &C::InputHopperType},
    {u"CardsPickedSinceCleaningCard", &C::CardsPickedSinceCleaningCard},
    {u"CleaningCardsRun", &C::CleaningCardsRun},
};

// The full form: the first nine counters, the input hopper, exception slot and rear slot pairs,
// the input hopper type and the cleaning counters; the output hopper counters are left out.
bool InFullForm(int index) { return index < 9 || index >= 17; }

// A linear search by member pointer. The result also indexes ElementNames, since InitCounterNames
// fills that array in table order; -1 means the member is not in the table.
int IndexOf(int CCounterStatus::*member) {
  for (int i = 0; i < C::kCounterCount; ++i)
    if (kCounters[i].member == member) return i;
  return -1;
}

}  // namespace

CCounterStatus::CCounterStatus() { InitCounterNames(CComBSTR(u"CounterStatus")); }

CCounterStatus::CCounterStatus(CComBSTR recordName) { InitCounterNames(std::move(recordName)); }

CCounterStatus::~CCounterStatus() = default;

// Table index i and ElementNames[i] must keep naming the same counter: the writer finds a name by
// the counter's index, and the reader pairs name and member by it.
void CCounterStatus::InitCounterNames(CComBSTR recordName) {
  RecordName = recordName;
  for (int i = 0; i < kCounterCount; ++i) {
    this->*kCounters[i].member = 0;
    ElementNames[i] = kCounters[i].name;
  }
  SaveToDisk = false;
}

// The document and root are members rather than locals so that AppendCounter can reach them from
// inside the callback.
CComBSTR CCounterStatus::WriteCounterDocument(const StatusDocumentForm& form,
                                              const std::function<void()>& appendCounters) {
  CComPtr<IXMLDOMElement> current;
  return WriteStatusDocument(m_document, m_root, current, form, SaveToDisk, appendCounters);
}

void CCounterStatus::AppendCounter(Counter counter) { AppendCounter(counter, CounterToBstr(this->*counter)); }

// The name comes from ElementNames, not from the table, so a changed entry there changes the
// written element. A failed append throws, which ends the callback at that counter.
void CCounterStatus::AppendCounter(Counter counter, CComBSTR text) {
  const int index = IndexOf(counter);
  if (index < 0) ThrowHrError(E_INVALIDARG, __FILE__, __LINE__);
  THROW_IF_FAILED(AppendCounterElement(m_document, m_root, ElementNames[index], std::move(text)));
}

// Writes table entries 0 to 8 and 17 to 35 in table order, which makes 9 + 19 = 28 elements.
CComBSTR CCounterStatus::WriteXml() {
  CoInitializeGuard com;
  return WriteCounterDocument({u"Printer counter xml file.", RecordName, u"\\CounterStatus.xml"}, [this] {
    for (int i = 0; i < kCounterCount; ++i)
      if (InFullForm(i)) AppendCounter(kCounters[i].member);
  });
}

// The guard stands outside the try block, so its exception reaches the caller, while failures of
// loading and reading end up in ReadResult.
void CCounterStatus::ReadXml(CComBSTR xml) {
  CoInitializeGuard com;
  // Declared after the guard and therefore destroyed before it, so the DOM pointer is released
  // while the guard still exists.
  CComPtr<IXMLDOMDocument2> document;
  ReadResult = S_OK;
  try {
    LoadStatusDocument(document, xml);
    // A missing element gives S_FALSE, which is not a failure, so the loop goes on and that
    // counter keeps its value. This is how a nine-counter document can be read here. The output
    // hopper counters are skipped and keep their values too.
    for (int i = 0; i < kCounterCount; ++i)
      if (InFullForm(i)) THROW_IF_FAILED(ReadIntElement(document, ElementNames[i], this->*kCounters[i].member));
    TRACE_VERBOSE(u"%s", xml.m_str ? xml.m_str : u"");
  } catch (...) {
    ReadResult = HresultFromCaughtException();
  }
}

// RecordName is part of the path, so it has to match the root element of the document being read.
HRESULT CCounterStatus::ReadIntElement(IXMLDOMDocument* document, CComBSTR name, int& counter) {
  return ReadStatusNumber(document, RecordName, name, counter);
}

CComBSTR CounterToBstr(int value) { return CComBSTR(std::u16string_view(DecimalText(value))); }

// Exceptions are turned into an HRESULT so that a returned failure and a thrown one are traced at
// the same place; AppendCounter turns the result back into an exception.
HRESULT AppendCounterElement(IXMLDOMDocument* document, IXMLDOMElement* root, CComBSTR name, CComBSTR value) {
  HRESULT hr = S_OK;
  try {
    CComPtr<IXMLDOMElement> current;
    // The text is built with its explicit length, and a null value becomes an empty string of
    // length 0.
    hr = AppendStatusElement(document, root, name, std::u16string(value.m_str ? value.m_str : u"", value.Length()),
                             current);
  } catch (...) {
    hr = HresultFromCaughtException();
  }
  if (FAILED(hr)) TRACE_ERROR("AppendCounterElement failed with 0x%08X", static_cast<unsigned>(hr));
  return hr;
}
