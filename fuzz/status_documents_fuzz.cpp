// The status document readers: the input picks a record (printer information of every version,
// supplies, counters) and is then the document text its ReadXml reads. A reader takes any text;
// a record that read something writes its document again, and that document reads back.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "com/ComBase.h"
#include "common/status/CounterStatus.h"
#include "common/status/CounterStatus1.h"
#include "common/status/CounterStatus2.h"
#include "common/status/PrinterInfo.h"
#include "common/status/PrinterInfo1.h"
#include "common/status/PrinterInfo2.h"
#include "common/status/PrinterInfo3.h"
#include "common/status/SuppliesStatus.h"
#include "win32/WideText.h"

namespace {

template <class Record>
void ReadAndWrite(Record& record, const CComBSTR& text) {
  record.ReadXml(text);
  CComBSTR written = record.WriteXml();
  if (written) {
    Record again = record;
    again.ReadXml(written);
  }
}

}  // namespace

// The writers need COM on the calling thread, as every deliverable has it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  const CComBSTR text(std::u16string_view(win32::Utf8ToUtf16(input.Rest())));
  switch (pick % 10) {
    case 0: {
      CPrinterInfo r;
      ReadAndWrite(r, text);
      break;
    }
    case 1: {
      CPrinterInfo1 r;
      ReadAndWrite(r, text);
      break;
    }
    case 2: {
      CPrinterInfo2 r;
      ReadAndWrite(r, text);
      break;
    }
    case 3: {
      CPrinterInfo3 r;
      ReadAndWrite(r, text);
      break;
    }
    case 4: {
      CSuppliesStatus r(CComBSTR(u"PrinterSupplies"));
      ReadAndWrite(r, text);
      break;
    }
    case 5: {
      CSuppliesStatus r(CComBSTR(u"PrinterSupplies2"));
      ReadAndWrite(r, text);
      break;
    }
    case 6: {
      CSuppliesStatus r(CComBSTR(u"PrinterSupplies3"));
      ReadAndWrite(r, text);
      break;
    }
    case 7: {
      CCounterStatus r;
      ReadAndWrite(r, text);
      break;
    }
    case 8: {
      CCounterStatus1 r;
      ReadAndWrite(r, text);
      break;
    }
    default: {
      CCounterStatus2 r;
      ReadAndWrite(r, text);
      break;
    }
  }
  return 0;
}
