// The spool package reader and the pipeline configuration: the first byte picks which one reads
// the rest. A package that opens is walked whole: every document, page and related part it names
// is looked up and read, a font's embedding restriction is read from its bytes, and every part
// name goes through the filters' part-name readers (the separator's part-name parser, the panel
// word, the renderer's page number and the topcoat filter's page key). A configuration that parses
// is written again and reads back the same.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "PageGeometry.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/common/PanelPartName.h"
#include "filters/common/RibbonPanelInfo.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"
#include "xps/XpsPackage.h"
#include "xps/XpsParts.h"

namespace {

// Small caps, so that a zip bomb ends as the reader's own error and not as the fuzzer's memory
// limit.
xps::XpsPackageLimits Limits() {
  xps::XpsPackageLimits limits;
  limits.maxPartBytes = 8u << 20;
  limits.maxPackageBytes = 32u << 20;
  limits.maxMarkupBytes = 4u << 20;
  limits.maxParts = 2000;
  limits.maxPages = 200;
  return limits;
}

// The readers of the page and panel a part name carries. A name of the separator's form gives its
// counter (as far as a LONG holds it) to the renderer and the topcoat filter alike.
void PartNameReaders(const std::u16string& name) {
  const auto parsed = ParsePanelPartName(name);
  if (parsed) {
    const std::u16string_view whole(name);
    for (std::u16string_view piece : {parsed->page, parsed->panel}) {
      FUZZ_CHECK(!piece.empty());
      FUZZ_CHECK(piece.data() >= whole.data() && piece.data() + piece.size() <= whole.data() + whole.size());
    }
  }
  const int panel = PanelNameFromText(name);
  FUZZ_CHECK(panel >= PanelNone);
  const LONG page = PageNumberFromPartName(name);
  FUZZ_CHECK(page >= 0);
  const LONG key = PageKeyFromUri(name);
  if (parsed && parsed->counter <= 0x7FFFFFFFu) {
    FUZZ_CHECK(page == static_cast<LONG>(parsed->counter));
    FUZZ_CHECK(key == page);
  }
  DocumentNumberFromUri(name);
  PageNumberFromUri(name);
}

void ReadNamed(const xps::XpsPackage& package, const std::string& name) {
  if (name.empty()) return;
  const std::u16string wide = win32::Utf8ToUtf16(name);
  PartNameReaders(wide);
  xps::IsValidPartName(name);
  xps::PartNameKey(name);
  const xps::PackagePart* part = package.FindPart(name);
  if (!part) return;
  std::string content, message;
  if (FAILED(package.ReadPart(*part, content, message))) return;
  FUZZ_CHECK(content.size() == part->size);
  if (xps::KindOfContentType(part->contentType) == xps::PartKind::Font) {
    EXpsFontRestriction restriction{};
    xps::FontRestrictionOf(content, part->contentType == xps::kContentTypeObfuscatedFont, wide, restriction);
  }
}

void Package(std::string_view bytes) {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  const HRESULT hr = xps::OpenXpsPackage(std::make_shared<const std::string>(bytes), Limits(), package, message);
  if (FAILED(hr)) {
    FUZZ_CHECK(!message.empty());
    return;
  }
  FUZZ_CHECK(package != nullptr);
  const xps::XpsStructure& structure = package->Structure();
  ReadNamed(*package, structure.packageTicket);
  ReadNamed(*package, structure.sequence);
  ReadNamed(*package, structure.sequenceTicket);
  for (const xps::DocumentEntry& document : structure.documents) {
    ReadNamed(*package, document.name);
    ReadNamed(*package, document.ticket);
    for (const xps::PageEntry& page : document.pages) {
      ReadNamed(*package, page.name);
      ReadNamed(*package, page.ticket);
      for (const xps::RelatedPart& related : page.related) {
        ReadNamed(*package, related.name);
        xps::ResolvePartName(page.name, related.name);
      }
    }
  }
}

void Configuration(std::string_view bytes) {
  std::vector<xps::FilterConfig> filters;
  std::string message;
  if (FAILED(xps::ParsePipelineConfig(std::string(bytes), filters, message))) {
    FUZZ_CHECK(!message.empty());
    return;
  }
  std::vector<xps::FilterConfig> again;
  FUZZ_CHECK(SUCCEEDED(xps::ParsePipelineConfig(xps::FormatPipelineConfig(filters), again, message)));
  FUZZ_CHECK(again.size() == filters.size());
  for (std::size_t i = 0; i < filters.size(); ++i) {
    FUZZ_CHECK(again[i].module == filters[i].module);
    FUZZ_CHECK(again[i].clsid == filters[i].clsid);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  if (input.Byte() & 1)
    Configuration(input.Rest());
  else
    Package(input.Rest());
  return 0;
}
