// The card package the print worker reads from a card's job pipe: the first byte picks the zip
// archive (read into panels for the front or the back, for a printer with or without an
// indenter), its manifest text on its own, or an emboss document on its own. A package that
// reads gives panels whose bytes are the files handed to the dump, each of a known kind and on a
// side; an indent panel holds its document's text; everything it allocated is freed again.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CardPackage.h"
#include "FuzzInput.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "win32/WideText.h"

namespace {

struct Dumped {
  std::string name;
  std::string bytes;
};

void Package(std::uint8_t flags, std::string_view zip) {
  const bool indent = flags & 1;
  const std::uint8_t side = (flags >> 1) & 1;
  std::vector<Dumped> dumped;
  CardPackageReadOptions options;
  options.indent = indent;
  options.dump = [&dumped](const std::string& name, const char* data, std::uint32_t size) {
    FUZZ_CHECK(data != nullptr);
    dumped.push_back({name, std::string(data, size)});
  };
  CardSideJob job;
  const bool ok = ReadCardPackageData(zip.data(), zip.size(), job, side, options);
  if (!ok) {
    FUZZ_CHECK(job.panels == nullptr && job.panelCount == 0);
    return;
  }
  FUZZ_CHECK(job.panels != nullptr);
  FUZZ_CHECK(static_cast<std::size_t>(job.panelCount) == dumped.size());
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < job.panelCount; ++i) {
    const CardPanel& panel = job.panels[i];
    const Dumped& file = dumped[static_cast<std::size_t>(i)];
    FUZZ_CHECK(!IsManifestName(file.name));
    FUZZ_CHECK(panel.size >= 0 && static_cast<std::uint64_t>(panel.size) <= kMaxPanelFileSize);
    FUZZ_CHECK(panel.data != nullptr);
    FUZZ_CHECK(panel.side == 1 || panel.side == 2);
    FUZZ_CHECK(panel.kind >= PanelColor && panel.kind <= PanelHeatSeal);
    total += file.bytes.size();
    if (panel.kind == PanelIndent) {
      FUZZ_CHECK(indent);
      std::int32_t horz = 0;
      std::string text;
      FUZZ_CHECK(ParseEmbossDocument(file.bytes.data(), file.bytes.size(), horz, text));
      FUZZ_CHECK(panel.indentValue == horz);
      FUZZ_CHECK(std::string_view(panel.data, static_cast<std::size_t>(panel.size)) == text);
      continue;
    }
    if (panel.kind == PanelEmboss) FUZZ_CHECK(!indent);
    FUZZ_CHECK(std::string_view(panel.data, static_cast<std::size_t>(panel.size)) == file.bytes);
  }
  FUZZ_CHECK(total <= std::uint64_t(zip.size()) * kMaxPackRatio);
  FreeCardPanels(job);
  FUZZ_CHECK(job.panels == nullptr && job.panelCount == 0);
}

void Manifest(std::string_view text) {
  const std::u16string wide = win32::Utf8ToUtf16(text);
  CComBSTR bstr(static_cast<int>(wide.size()), wide.c_str());
  CardPackageManifest manifest;
  const HRESULT hr = manifest.Parse(bstr);
  if (FAILED(hr)) return;
  // Names the manifest lists or not, and one that falls back to K's values.
  for (const char* name : {"Color.png", "K.png", "K_back.png", "UV.png", ""}) {
    manifest.ShortEdgeDpi(name);
    manifest.LongEdgeDpi(name);
  }
}

void Emboss(std::string_view document) {
  std::int32_t horz = 7;
  std::string text = "before";
  const bool ok = ParseEmbossDocument(document.data(), document.size(), horz, text);
  if (!ok) FUZZ_CHECK(text.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t control = input.Byte();
  switch (control % 4) {
    case 1: Manifest(input.Rest()); break;
    case 2: Emboss(input.Rest()); break;
    default: Package(static_cast<std::uint8_t>(control >> 2), input.Rest()); break;
  }
  return 0;
}
