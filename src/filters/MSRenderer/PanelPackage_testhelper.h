// Panel-page packages as the separator names their pages, print tickets of the driver's features,
// and the printer's options as the first filter stores them: what the renderer's tests and
// benchmarks feed the renderer.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/ZipArchive.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "win32/WinTypes.h"

namespace renderertest {

inline constexpr LONG kJobId = 7;
inline constexpr char16_t kQueue[] = u"Cards";

// A 204.16 x 324.16-unit card page: a black and a pure red 40-unit square.
inline const std::string kCardPage =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"324.16\" "
    "xml:lang=\"en-US\">"
    "<Path Data=\"M 10,10 L 50,10 50,50 10,50 Z\" Fill=\"#FF000000\"/>"
    "<Path Data=\"M 60,10 L 100,10 100,50 60,50 Z\" Fill=\"#FFFF0000\"/></FixedPage>";

struct PanelPage {
  std::string name;  // the part name, "/Documents/1/Pages/1.Color.0000.fpage"
  std::string markup = kCardPage;
};

// The separator's name of a panel page of input page `page` (1-based) with its counter.
inline PanelPage Panel(int page, const std::string& panel, int counter, std::string markup = kCardPage) {
  char name[128];
  std::snprintf(name, sizeof name, "/Documents/1/Pages/%d.%s.%04d.fpage", page, panel.c_str(), counter);
  return PanelPage{name, std::move(markup)};
}

// One document of the pages, in order.
inline std::string PanelPackage(const std::vector<PanelPage>& pages) {
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back(
      "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
      "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
      "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/></Types>");
  members.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"R0\" "
                       "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
                       "Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>");
  members.emplace_back("FixedDocumentSequence.fdseq",
                       "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><DocumentReference "
                       "Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
  std::string document = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (const auto& page : pages) document += "<PageContent Source=\"" + page.name + "\"/>";
  document += "</FixedDocument>";
  members.emplace_back("Documents/1/FixedDocument.fdoc", document);
  for (const auto& page : pages) members.emplace_back(page.name.substr(1), page.markup);
  auto zip = ZipArchive::CreateInMemory();
  for (const auto& [name, bytes] : members) zip->AddMem(name, bytes);
  zip->Finalize();
  return zip->ResultBytes();
}

// A print ticket of the driver's features and parameters ("ns0000:" features by name and option),
// for portrait pages unless told otherwise.
inline std::string Ticket(const std::map<std::string, std::string>& features, int copies = 0, bool portrait = true) {
  std::string t =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">";
  for (const auto& [feature, option] : features)
    t += "<psf:Feature name=\"ns0000:" + feature + "\"><psf:Option name=\"ns0000:" + option + "\"/></psf:Feature>";
  if (portrait) t += "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>";
  if (copies > 0)
    t += "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(copies) + "</psf:Value></psf:ParameterInit>";
  return t + "</psf:PrintTicket>";
}

// The printer's options as the first filter stores them.
struct PrinterFacts {
  LONG printEngine = 0;
  ULONG ribbon = 0x01010001;  // YMCKT
  LONG shortEdge = 300, colorLongEdge = 300, monoLongEdge = 300;
  LONG impresser = 0, laminator = 0, laminatorImpresser = 0, embosserTopping = 0;
  LONG secondaryMagstripe = 0, magstripeReader = 0;
  bool rewriteMode = false;
};

inline void StoreFacts(IPrintPipelinePropertyBag* bag, const PrinterFacts& f) {
  PrinterSupplyAndOptions o(bag);
  o._ribbonTypeCode = f.ribbon;
  o._BestColorLongEdgeDpi = f.colorLongEdge;
  o._BestMonochromeLongEdgeDpi = f.monoLongEdge;
  o._BestShortEdgeDpi = f.shortEdge;
  o._secondaryMagstripeOption = f.secondaryMagstripe;
  o._magstripeReaderType = f.magstripeReader;
  o._laminatorOption = f.laminator;
  o._laminatorImpresserOption = f.laminatorImpresser;
  o._inRewriteMode = f.rewriteMode;
  o._printEngine = f.printEngine;
  o._embosserToppingOption = f.embosserTopping;
  o._impresserOption = f.impresser;
  o._enhancedDTCSupport = 0;
  o._UVCurableRibbon = false;
  o._threeInputThreeOutputHopperOption = false;
  o._DTCPrinter600DPI = false;
  o.StoreOptions();
}

}  // namespace renderertest
