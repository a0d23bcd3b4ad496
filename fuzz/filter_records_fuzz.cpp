// The filters' property-bag records: the first byte picks the record. Emboss lines come from a
// VARIANT whose type and payload are the input and go to the emboss document, which must be
// well-formed XML; magnetic-stripe tracks (their numbers and texts from the input) go to both
// stripe documents, which must be well-formed too; the input as a part name goes through the
// separator's part-name parser, whose pieces lie inside the name; and a bag filled with records
// of any type and payload under the keys of the job's records (escape records, page records,
// printer options, the black-panel mask text, the clean-up list) is read by every reader of
// them: each reads a value or nothing, the mask text chooses the mask settings' section, and the
// clean-up list splits into keys and clears the bag.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/SafeArray.h"
#include "com/Variant.h"
#include "common/files/ConfigFile.h"
#include "common/system/HrError.h"
#include "filters/MSRenderer/kmask/KPanelMaskSet.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/FilterConstants.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/MagStripeRecords.h"
#include "filters/common/PanelPartName.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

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
    } catch (const QZV::hr_error&) {}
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

constexpr LONG kJob = 7;

std::u16string Take(BSTR text) {
  std::u16string copy = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
  SysFreeString(text);
  return copy;
}

// Every key a reader of the job's records (job kJob, cards and pages 0 to 2) looks up.
std::vector<std::u16string> RecordKeys(IPrintPipelinePropertyBag* bag) {
  using namespace FilterConstants;
  std::vector<std::u16string> keys{u"PrintJobId", MakeCleanerKey(kJob)};
  PipelinePropertyBagKeys pages(bag);
  keys.push_back(Take(pages.MakeFixedPageCountKey(kJob)));
  keys.push_back(Take(pages.MakeJobErrorKey(kJob)));
  for (LONG n = 0; n < 3; ++n) {
    keys.push_back(Take(pages.MakePageKey(kJob, n)));
    keys.push_back(Take(KPanelMaskRecord(bag).MakeKPanelMaskKey(kJob, n)));
  }
  keys.push_back(Take(InputHopperEscapeProperty(bag).MakeKey(kJob)));
  ImageOriginProperty origin(bag);
  keys.push_back(Take(origin.MakeImageOriginKey(kJob)));
  keys.push_back(Take(origin.MakePageSizeDtcKey(kJob)));
  for (const char16_t* word : {ImpresserItem, ImpresserLocation1Item, ImpresserLocation2Item, ImpresserLocation3Item})
    keys.push_back(Take(MakeCardItemKey(ImpresserEscapeRecord, word, kJob, 0)));
  keys.push_back(Take(MakeCardItemKey(LaminatorImpresserEscapeRecord, u"", kJob, 0)));
  for (BSTR word : {LaminatorStation1Item.m_str, LaminatorStation2Item.m_str, LaminatorDebowItem.m_str})
    keys.push_back(Take(MakeCardItemKey(LaminatorRecord, word, kJob, 0)));
  keys.push_back(Take(MakeCardItemKey(RetransferPassesFrontRecord, u"", kJob, 0)));
  keys.push_back(Take(MakeCardItemKey(RetransferPassesBackRecord, u"", kJob, 0)));
  for (const char16_t* flag :
       {kPrintBlackImagePixelsFlag, kPrintBlack1BppFlag, kPageApplyTopcoatToTextAndGraphicsOnlyFlag})
    keys.push_back(PagePrintFlagsRecord::MakeKey(flag, kJob, 0));
  // The option records under the job's own identifier.
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I4;
  id.lVal = kJob;
  FUZZ_CHECK(SUCCEEDED(AddOrReplaceProperty(bag, u"PrintJobId", id)));
  PrinterSupplyAndOptions options(bag);
  for (int index = 0; index <= Option_PrintedToFile; ++index) keys.push_back(options.MakeOptionKey(index));
  bag->DeleteProperty(u"PrintJobId");
  return keys;
}

// A value of the type the control byte picks, its bytes from the payload (zero-filled when short):
// integers, reals, dates, booleans, errors, texts, arrays and empty interfaces.
void MakeValue(std::uint8_t type, std::string_view payload, VARIANT& value) {
  static constexpr VARTYPE kTypes[] = {
      VT_EMPTY,        VT_NULL, VT_I1,    VT_I2,   VT_I4,      VT_I8,       VT_UI1,
      VT_UI2,          VT_UI4,  VT_UI8,   VT_INT,  VT_UINT,    VT_R4,       VT_R8,
      VT_BOOL,         VT_DATE, VT_ERROR, VT_BSTR, VT_UNKNOWN, VT_DISPATCH, VT_ARRAY | VT_UI1,
      VT_ARRAY | VT_I4};
  VariantInit(&value);
  const VARTYPE vt = kTypes[type % std::size(kTypes)];
  if (vt == VT_BSTR) {
    value.vt = VT_BSTR;
    value.bstrVal =
        SysAllocStringLen(reinterpret_cast<const char16_t*>(payload.data()), static_cast<UINT>(payload.size() / 2));
    return;
  }
  if (vt & VT_ARRAY) {
    const VARTYPE element = vt & ~VT_ARRAY;
    const std::size_t unit = element == VT_UI1 ? 1 : 4;
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(payload.size() / unit));
    FUZZ_CHECK(array != nullptr);
    void* elements = nullptr;
    FUZZ_CHECK(SafeArrayAccessData(array, &elements) == S_OK);
    if (payload.size() >= unit) std::memcpy(elements, payload.data(), payload.size() / unit * unit);
    SafeArrayUnaccessData(array);
    value.vt = vt;
    value.parray = array;
    return;
  }
  value.vt = vt;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return;  // a null interface
  std::memcpy(&value.llVal, payload.data(), std::min(payload.size(), sizeof value.llVal));
}

// The records as entries of a key byte, a type byte, a length byte and that many payload bytes.
void Records(fuzz::FuzzInput& input) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  const std::vector<std::u16string> keys = RecordKeys(bag);
  std::string_view rest = input.Rest();
  while (rest.size() >= 3) {
    const std::u16string& key = keys[static_cast<std::uint8_t>(rest[0]) % keys.size()];
    const std::uint8_t type = static_cast<std::uint8_t>(rest[1]);
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(rest[2]), rest.size() - 3);
    VARIANT value;
    MakeValue(type, rest.substr(3, length), value);
    AddOrReplaceProperty(bag, key.c_str(), value);
    VariantClear(&value);
    rest.remove_prefix(3 + length);
  }

  try {
    SHORT hopper = 1;
    InputHopperEscapeProperty(bag).Read(kJob, &hopper);
    for (bool impresser : {true, false}) {
      ImpresserSettings settings;
      FUZZ_CHECK(ReadImpresserKeys(bag, impresser, kJob, 0, 1, &settings));
      if (impresser) FUZZ_CHECK(settings.action == 0 || settings.action == 1 || settings.action == 2);
    }
    LaminationSettings lamination;
    LaminatorEscapeProperty(bag, kJob, 0, &lamination);
    for (bool front : {true, false}) {
      RetransferPassSettings passes;
      RetransferPassesProperty(bag, kJob, 0, front, &passes);
    }
    ImageOriginProperty origin(bag);
    SHORT imageOrigin = 0;
    origin.ReadImageOrigin(kJob, &imageOrigin);
    bool pageSizeDtc = false;
    origin.ReadPageSizeDtc(kJob, &pageSizeDtc);
    PagePrintFlagsRecord flags(bag);
    for (const char16_t* flag :
         {kPrintBlackImagePixelsFlag, kPrintBlack1BppFlag, kPageApplyTopcoatToTextAndGraphicsOnlyFlag}) {
      LONG value = 0;
      flags.Read(flag, kJob, 0, &value);
    }
    PipelinePropertyBagKeys pages(bag);
    for (LONG page = 0; page < 3; ++page) pages.GetPageValue(kJob, page);
    const LONG lastCard = pages.CountPages(kJob, 2);
    FUZZ_CHECK(lastCard >= -1 && lastCard <= 2);
    pages.GetFixedPageCount(kJob);
    pages.GetJobError(kJob);

    // The card's mask text names the section of the external masks.
    std::u16string maskText;
    if (KPanelMaskRecord(bag).ReadKPanelMaskText(kJob, 0, maskText)) {
      KPanelMaskSet masks;
      masks.PrepareKPanelMasks(false, maskText, static_cast<std::uint16_t>(hopper), 0);
      FUZZ_CHECK(masks.maskCount == 2 || masks.maskCount == 3 || masks.maskCount == 5);
      // An external mask is a file of the bitmaps folder, whatever the configuration names.
      for (const auto& [name, path] : masks.externalFiles) {
        if (path.empty()) continue;
        const std::size_t folder = path.rfind(u"\\bitmaps\\");
        FUZZ_CHECK(folder != std::u16string::npos);
        const std::u16string file = path.substr(folder + 9);
        FUZZ_CHECK(!file.empty() && file.find_first_of(u"\\/:") == std::u16string::npos &&
                   file.find(u"..") == std::u16string::npos);
      }
    }

    PrinterSupplyAndOptions options(bag);
    for (int index = 0; index <= Option_PrintedToFile; ++index) options.GetJobOptionValue(index);
    options.DumpOptions();
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
  }

  const std::u16string list = ReadCleanupList(bag, kJob);
  for (const std::u16string& key : SplitCleanupList(list)) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find(u';') == std::u16string::npos);
  }
  CleanupJobProperties(kJob, bag);
  // A list that names keys goes with them; one that names none stays.
  if (!list.empty()) {
    VARIANT gone;
    VariantInit(&gone);
    FUZZ_CHECK(FAILED(bag->GetProperty(MakeCleanerKey(kJob).c_str(), &gone)));
    VariantClear(&gone);
  }
}

}  // namespace

// The documents are built where COM is initialised, as in every filter. The mask settings of the
// machine root ask for external masks, so that a mask text is looked up as a section.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseOwnMachineRoot("filter-records");
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const std::filesystem::path masks = win32::MapPath(GetConfigFilePath(CONFIG_FILE_KMASK));
  std::filesystem::create_directories(masks.parent_path());
  std::ofstream(masks) << "[AllPrintersFlags]\nMaskKPanel=1\nUseExternal=1\nMaxBitmapCount=5\n"
                          "[Card]\nExt01of02=one.png\nExt02of02=two.png\nExt01of03=..\\up.png\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  switch (input.Byte() % 4) {
    case 0: Emboss(input); break;
    case 1: MagStripe(input); break;
    case 2: PartName(input); break;
    default: Records(input); break;
  }
  return 0;
}
