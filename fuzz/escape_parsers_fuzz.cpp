// Any UTF-16 text through every escape parser and the record writers, into a memory property
// bag: nothing crashes, and what the writers store reads back.
#include <cstdint>
#include <string>

#include "EscapeParsers.h"
#include "FuzzInput.h"
#include "com/ComPtr.h"
#include "filters/common/AreaEscapeRecords.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/JobEscapeRecords.h"
#include "filters/common/MagStripeRecords.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "xps/PropertyBag.h"

// Runs one text through the parsers in turn, all sharing a property bag made fresh for each input,
// so nothing carries over between runs. The first byte supplies the writers' numeric and boolean
// arguments, and its bits are reused from call to call. Where a parser accepts the text, its
// values are range-checked or its record is written and read back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::string_view bytes = input.Rest();
  std::u16string text;
  // An odd last byte is dropped: five bytes give two units. Unpaired surrogates and zeros go
  // through unchanged.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));

  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  try {
    ParseMagStripeEscape(text, 1, 0, bag);
    // The low two bits give 1 to 4; flags 0x0E, for example, passes 3, true and 3.
    MagStripeRecord(bag).Write(1, 0,
                               MagStripeTrackRequest{1 + (flags & 3), text, (flags & 4) != 0, (flags & 8) ? 3 : 0});
    FUZZ_CHECK(ReadMagStripeTracks(bag, 1, 0).size() <= 4);

    for (const char16_t* code : {kTopcoatApplyCode, kTopcoatRemoveCode, kBlockingCode}) {
      const AreaList areas = ParseAreaList(code, u"?", text);
      BlockingEscapesRecord(bag).Write(1, 0, areas, flags & 1, (flags & 2) != 0);
      TopcoatEscapesRecord(bag).Write(1, 0, code, areas);
    }
    // The areas come back as one flat list, so a partly stored group of five fails here; an empty
    // list passes.
    FUZZ_CHECK(BlockingEscapesRecord(bag).ReadAreas(1, 0).size() % 5 == 0);
    bool remove = false;
    TopcoatEscapesRecord(bag).ReadMarkup(1, 0, &remove);
    BlockingEscapesRecord(bag).ReadMarkup(1, 0, flags >> 4, u"#FFFFFFFF");

    EmbossLineRecord line;
    if (ParseEmbossEscape(text, &line)) {
      EmbossPropertyBag(bag).AppendEmbossLine(1, 0, line);
      // Exactly one, because the bag started empty and this is its only emboss line.
      FUZZ_CHECK(EmbossPropertyBag(bag).ReadCardEmbossLines(1, 0).size() == 1);
    }
    SHORT hopper = 0;
    if (ParseInputHopperEscape(text, &hopper)) FUZZ_CHECK(hopper >= 0 && hopper <= 6);
    std::u16string mask;
    if (ParseKPanelMaskEscape(text, &mask) && !mask.empty()) KPanelMaskRecord(bag).Write(1, 0, mask);
    ImpresserRequest impresser;
    // Both calls fill the same request, so the second starts from what the first left.
    ParseImpresserEscape(0, text, &impresser);
    ParseImpresserEscape(1, text, &impresser);
    LaminatorRequest laminator;
    if (ParseLaminatorEscape(text, &laminator)) FUZZ_CHECK(laminator.station1 <= 4 && laminator.station2 <= 4);
    LONG front = 0, back = 0;
    if (ParseRetransferEscape(text, &front, &back)) FUZZ_CHECK(front <= 2 && back <= 1);
  } catch (HRESULT) {
    // A record the bag refuses is an error the caller sees; the memory bag refuses none.
    FUZZ_CHECK(false);
  }
  return 0;
}
