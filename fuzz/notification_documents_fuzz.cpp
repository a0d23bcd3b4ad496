// The readers of printer-message texts over any bytes read as UTF-16: the request's tag reader
// and the two answer values. The tags read back are pieces of the text; a value is a digit, 0 or
// −1; a request written from the tags read reads back the same.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "MessageMonitor/NotificationDocuments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = PayloadText(data, size);
  FUZZ_CHECK(text.size() <= (size + 1) / 2);
  const RequestTags tags = ReadRequestTags(text);
  FUZZ_CHECK(tags.document.size() <= text.size());
  FUZZ_CHECK(tags.printerName.size() <= text.size() && tags.clientComputerName.size() <= text.size());
  FUZZ_CHECK(tags.buttonStyle >= 0);
  FUZZ_CHECK(!tags.displayedQuery || tags.dismissal);
  for (const std::int32_t value : {ExtractStatusValue(text), ExtractButtonIdValue(text)})
    FUZZ_CHECK(value >= -1 && value <= 9);
  // A printer and a computer name never hold the tag after them: written again, they read back.
  if (tags.hasPrinter && tags.hasClientComputer && !tags.dismissal && tags.hasButtonStyle &&
      tags.clientComputerName.find(u"clientComputerNameTag=") == std::u16string::npos &&
      tags.printerName.find(u"printerNameTag=") == std::u16string::npos &&
      tags.clientComputerName.find(u"printerNameTag=") == std::u16string::npos) {
    const RequestTags again =
        ReadRequestTags(MessageBoxRequest(tags.document, tags.buttonStyle, tags.printerName, tags.clientComputerName));
    FUZZ_CHECK(again.printerName == tags.printerName && again.clientComputerName == tags.clientComputerName);
  }
  return 0;
}
