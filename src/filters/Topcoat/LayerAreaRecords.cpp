/*
 * Converts generated markup to UTF-8 and hands it to a part's stream; the area functions ignore
 * their arguments and answer that a page has no areas.
 */
#include "LayerAreaRecords.h"

#include "win32/WideText.h"

std::u16string TopcoatAreaMarkup(IPrintPipelinePropertyBag*, LONG, LONG, bool* removal) {
  if (removal) *removal = false;
  return {};
}
bool TopcoatAreasExist(IPrintPipelinePropertyBag*, LONG, LONG) { return false; }
std::u16string BlockingAreaMarkup(IPrintPipelinePropertyBag*, LONG, LONG, int, const std::u16string&) { return {}; }
bool BlockingAreasExist(IPrintPipelinePropertyBag*, LONG, LONG) { return false; }

HRESULT WriteMarkupToStream(const std::u16string& markup, IPrintWriteStream* stream) {
  // Checked before the conversion, so a null stream costs no work.
  if (!stream) return E_POINTER;
  const std::string bytes = win32::Utf16ToUtf8(markup);
  ULONG written = 0;
  return stream->WriteBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
}
