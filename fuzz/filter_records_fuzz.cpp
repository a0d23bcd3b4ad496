// The filters' property-bag records: the first byte picks the record. Emboss lines come from a
// VARIANT whose type and payload are the input and go to the emboss document, which must be
// well-formed XML; magnetic-stripe tracks (their numbers and texts from the input) go to both
// stripe documents, which must be well-formed too; and the input as a part name goes through the
// separator's part-name parser, whose pieces lie inside the name.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/SafeArray.h"
#include "com/Variant.h"
#include "common/system/HrError.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/MagStripeRecords.h"
#include "filters/common/PanelPartName.h"
#include "win32/WideText.h"

namespace {

// The type of the value: a byte array mostly, sometimes a BSTR or an array of another type.
void Emboss(fuzz::FuzzInput& input) {
  const std::uint8_t kind = input.Byte();
  const std::string_view payload = input.Rest();
  VARIANT value;
  VariantInit(&value);
  if (kind % 4 == 3) {
    value.vt = VT_BSTR;
    value.bstrVal = CComBSTR(std::u16string_view(win32::Utf8ToUtf16(payload))).Detach();
  } else {
    const VARTYPE element = kind % 4 == 2 ? VT_I2 : VT_UI1;
    const ULONG count = element == VT_UI1 ? static_cast<ULONG>(payload.size()) : static_cast<ULONG>(payload.size() / 2);
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, count);
    FUZZ_CHECK(array != nullptr);
    void* elements = nullptr;
    FUZZ_CHECK(SafeArrayAccessData(array, &elements) == S_OK);
    if (count) std::memcpy(elements, payload.data(), element == VT_UI1 ? count : count * 2);
    SafeArrayUnaccessData(array);
    value.vt = VT_ARRAY | element;
    value.parray = array;
  }
  EmbossLines lines;
  const HRESULT hr = EmbossLinesFromVariant(value, &lines);
  VariantClear(&value);
  if (FAILED(hr)) return;
  FUZZ_CHECK(lines.size() == payload.size() / kEmbossLineBytes);
  for (const EmbossLineRecord& line : lines) FUZZ_CHECK(line.Text().size() <= kEmbossTextUnits);
  const std::u16string xml = WriteEmbossXml(lines);
  if (!lines.empty()) FUZZ_CHECK(IsWellFormedXml(CComBSTR(std::u16string_view(xml)).Detach()));
  VARIANT back;
  VariantInit(&back);
  if (SUCCEEDED(EmbossLinesToVariant(lines, &back))) {
    EmbossLines again;
    FUZZ_CHECK(SUCCEEDED(EmbossLinesFromVariant(back, &again)));
    FUZZ_CHECK(again.size() == lines.size());
  }
  VariantClear(&back);
}

// Tracks as records of a number byte, a length byte and that many bytes of text.
void MagStripe(fuzz::FuzzInput& input) {
  MagStripeTracks tracks;
  std::string_view rest = input.Rest();
  while (rest.size() >= 2) {
    const LONG number = static_cast<std::int8_t>(rest[0]);
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(rest[1]), rest.size() - 2);
    tracks[number] = win32::Utf8ToUtf16(rest.substr(2, length));
    rest.remove_prefix(2 + length);
  }
  for (bool secondary : {false, true}) {
    try {
      BSTR xml = WriteMagStripeXml(tracks, secondary);
      FUZZ_CHECK(xml != nullptr);
      FUZZ_CHECK(IsWellFormedXml(xml));
    } catch (const QZV::hr_error&) {
    }
  }
  for (LONG selector : {0, 1, 2, -1}) {
    const auto range = MagStripeTrackRange(selector);
    FUZZ_CHECK(range.first <= range.second);
  }
}

void PartName(fuzz::FuzzInput& input) {
  const std::u16string name = win32::Utf8ToUtf16(input.Rest());
  const auto parsed = ParsePanelPartName(name);
  if (!parsed) return;
  const std::u16string_view whole(name);
  for (std::u16string_view piece : {parsed->page, parsed->panel}) {
    FUZZ_CHECK(!piece.empty());
    FUZZ_CHECK(piece.data() >= whole.data() && piece.data() + piece.size() <= whole.data() + whole.size());
  }
}

}  // namespace

// The documents are built where COM is initialised, as in every filter.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  switch (input.Byte() % 3) {
    case 0: Emboss(input); break;
    case 1: MagStripe(input); break;
    default: PartName(input); break;
  }
  return 0;
}
