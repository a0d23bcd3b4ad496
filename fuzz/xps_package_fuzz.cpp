// The spool package reader and the pipeline configuration: the first byte picks which one reads
// the rest. A package that opens is walked whole: every document, page and related part it names
// is looked up and read, and every part name goes through the separator's part-name parser. A
// configuration that parses is written again and reads back the same.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "filters/common/PanelPartName.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"
#include "xps/XpsPackage.h"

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

void ReadNamed(const xps::XpsPackage& package, const std::string& name) {
  if (name.empty()) return;
  const std::u16string wide = win32::Utf8ToUtf16(name);
  if (auto parsed = ParsePanelPartName(wide)) {
    FUZZ_CHECK(!parsed->page.empty());
    FUZZ_CHECK(!parsed->panel.empty());
  }
  xps::IsValidPartName(name);
  xps::PartNameKey(name);
  const xps::PackagePart* part = package.FindPart(name);
  if (!part) return;
  std::string content, message;
  if (SUCCEEDED(package.ReadPart(*part, content, message))) FUZZ_CHECK(content.size() == part->size);
  xps::KindOfContentType(part->contentType);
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
