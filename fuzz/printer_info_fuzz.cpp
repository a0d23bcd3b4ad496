// What the filters learn from the printer, over any bytes; the first byte picks the reader (its
// low four bits) and whether the text is UTF-8 or UTF-16 (bit 4; little-endian pairs):
// - a printer-information document applied to the job's options: a document that cannot be read
//   leaves every option as it was; one that is read gives resolutions the renderer knows;
// - the same document published as the queue's printer data (of the type the second byte picks)
//   and read from there;
// - the input-hopper reply: 0, 1 or the reply's number.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "spooler/FakeSpooler.h"
#include "spooler/winspool.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

namespace {

constexpr char16_t kQueue[] = u"Fuzz Cards";

std::u16string TextOf(std::string_view bytes, bool wide) {
  if (!wide) return win32::Utf8ToUtf16(bytes);
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                    (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  return text;
}

// A bag of job 7 on the queue, with an open handle of it.
CComPtr<IPrintPipelinePropertyBag> JobBag(HANDLE printer) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 7;
  FUZZ_CHECK(SUCCEEDED(bag->AddProperty(u"PrintJobId", &value)));
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(kQueue);
  FUZZ_CHECK(SUCCEEDED(bag->AddProperty(u"PrinterName", &value)));
  VariantClear(&value);
  if (printer) {
    value.vt = VT_BYREF;
    value.byref = printer;
    FUZZ_CHECK(SUCCEEDED(bag->AddProperty(u"PrinterHandle", &value)));
  }
  return bag;
}

void CheckApplied(const PrinterSupplyAndOptions& options) {
  FUZZ_CHECK(options._BestColorLongEdgeDpi == 300 || options._BestColorLongEdgeDpi == 600);
  FUZZ_CHECK(options._BestMonochromeLongEdgeDpi == 300 || options._BestMonochromeLongEdgeDpi == 600 ||
             options._BestMonochromeLongEdgeDpi == 1200 || options._printEngine != 0);
  FUZZ_CHECK(options._BestShortEdgeDpi == 300 || options._BestShortEdgeDpi == 600);
}

void Document(const std::u16string& text) {
  PrinterSupplyAndOptions options(JobBag(nullptr));
  options._BestColorLongEdgeDpi = options._BestMonochromeLongEdgeDpi = options._BestShortEdgeDpi = 300;
  const std::u16string before = options.DumpOptions();
  if (options.ApplyPrinterInfo(text)) {
    if (options._printEngine == 0 || options._printEngine == 1) CheckApplied(options);
  } else {
    FUZZ_CHECK(options.DumpOptions() == before);
  }
  options.DumpOptions();
}

void Published(std::string_view bytes, DWORD type) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  FUZZ_CHECK(OpenPrinterW(kQueue, &printer, &defaults));
  SetPrinterDataExW(printer, u"PrinterDriverData", u"PrintOptionsToRenderJobs", type,
                    reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  {
    PrinterSupplyAndOptions options(JobBag(printer));
    options._BestColorLongEdgeDpi = options._BestMonochromeLongEdgeDpi = options._BestShortEdgeDpi = 300;
    if (options.ReadPrinterDriverData() && (options._printEngine == 0 || options._printEngine == 1))
      CheckApplied(options);
    options.GetPrinterUncName();
  }
  ClosePrinter(printer);
}

void InputHopper(const std::u16string& reply) {
  const SHORT hopper = InputHopperFromReply(reply);
  if (reply == u"Exception" || reply == u"r1") FUZZ_CHECK(hopper == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseOwnMachineRoot("printer-info");
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  FUZZ_CHECK(spooler::InstallFakeQueue({kQueue}) == ERROR_SUCCESS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  const bool wide = pick & 0x10;
  switch ((pick & 0x0F) % 3) {
    case 0: Document(TextOf(input.Rest(), wide)); break;
    case 1: {
      static constexpr DWORD kTypes[] = {REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_EXPAND_SZ, REG_NONE};
      const DWORD type = kTypes[input.Byte() % 6];
      Published(input.Rest(), type);
      break;
    }
    default: InputHopper(TextOf(input.Rest(), wide)); break;
  }
  return 0;
}
