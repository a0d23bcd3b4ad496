// Test support of the renderer's tests: panel-page packages as the separator names their pages,
// jobs of the renderer module created by its class identifier through the pipeline host on a
// queue of the spooler store, the job's printer options and page records seeded in the bag as the
// first filters store them, and the output stream read back record by record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "common/FilterpipelineData.h"
#include "filters/MSRenderer/FilterClassFactory.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "imaging/XpsRasterization.h"
#include "spooler/FakeSpooler.h"
#include "win32/WideText.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage_testhelper.h"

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
  xps::test::Members members;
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
  return xps::test::ZipMembers(members);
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

inline void SetBagInt(IPrintPipelinePropertyBag* bag, const std::u16string& name, LONG value, VARTYPE type = VT_I4) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  if (type == VT_I2)
    v.iVal = static_cast<SHORT>(value);
  else
    v.lVal = value;
  ASSERT_EQ(AddOrReplaceProperty(bag, name.c_str(), v), S_OK);
}

inline void SetBagText(IPrintPipelinePropertyBag* bag, const std::u16string& name, const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text.c_str());
  ASSERT_EQ(AddOrReplaceProperty(bag, name.c_str(), v), S_OK);
  VariantClear(&v);
}

// A print ticket of the driver's features and parameters ("ns0000:" features by name and option),
// for portrait pages unless told otherwise.
inline std::string Ticket(const std::map<std::string, std::string>& features, int copies = 0, bool portrait = true) {
  std::string t =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:ns0000=\"http://schemas.mirelda.com/orvanta/2010/printschema\" version=\"1\">";
  for (const auto& [feature, option] : features)
    t += "<psf:Feature name=\"ns0000:" + feature + "\"><psf:Option name=\"ns0000:" + option + "\"/></psf:Feature>";
  if (portrait) t += "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>";
  if (copies > 0)
    t += "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(copies) + "</psf:Value></psf:ParameterInit>";
  return t + "</psf:PrintTicket>";
}

// One card record and the archive after it.
struct CardOutput {
  FilterpipelineData record{};
  std::string archive;
  std::map<std::string, std::string> members;
  std::vector<std::string> order;  // member names in the archive's order
};

// Reads the stream back record by record; a stream that does not parse fails the test.
inline std::vector<CardOutput> ParseCardStream(const std::string& bytes) {
  std::vector<CardOutput> cards;
  std::size_t at = 0;
  while (at < bytes.size()) {
    CardOutput card;
    const auto read = ReadFilterpipelineData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at));
    EXPECT_TRUE(read.ok()) << read.error << " at " << at;
    if (!read.ok()) break;
    card.record = read.record;
    at += kFilterpipelineDataSize;
    EXPECT_LE(at + card.record.zipFileSize, bytes.size());
    if (at + card.record.zipFileSize > bytes.size()) break;
    card.archive = bytes.substr(at, card.record.zipFileSize);
    at += card.record.zipFileSize;
    if (!card.archive.empty()) {
      auto zip = ZipArchive::OpenMemory(card.archive.data(), card.archive.size());
      for (const auto& entry : zip->List()) {
        card.order.push_back(entry.name);
        card.members[entry.name] = zip->ReadEntry(entry.fileIndex);
      }
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

class RendererHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    imaging::RegisterXpsRasterizationClasses();
    ASSERT_EQ(com::RegisterPlugInClass(CLSID_MSRendererFilter, u"vlq07MSRenderer.dll"), S_OK);
  }
  void TearDown() override {
    bag.Release();
    CoUninitialize();
  }

  struct Output {
    xps::PipelineResult result;
    std::string bytes;
    std::vector<CardOutput> cards;
    std::vector<std::u16string> keysLeft;  // keys of the job still in the bag
  };

  // Runs the renderer alone over the panel pages; `sides` are the card sides of the input pages
  // (by page number) as page preparation stores them.
  Output Run(const std::vector<PanelPage>& pages, const std::map<LONG, LONG>& sides = {},
             const std::string& ticket = Ticket({}), xps::PipelineSink* sink = nullptr) {
    spooler::PrinterRecord existing;
    if (spooler::SpoolerStore::GetPrinter(queue, existing) != ERROR_SUCCESS) {
      spooler::FakeQueue fake;
      fake.name = queue;
      fake.ports = port;
      if (port.find(u'.') != std::u16string::npos || port.starts_with(u"nul") || port.starts_with(u"NUL"))
        fake.portMonitor = u"Local Port";
      EXPECT_EQ(spooler::InstallFakeQueue(fake), ERROR_SUCCESS);
    }
    xps::PipelineJob job;
    // The renderer as the driver's pipeline configuration lists it: the last filter.
    std::vector<xps::FilterConfig> configured;
    std::string message;
    EXPECT_EQ(xps::ReadPipelineConfig(u"../vlq07PipelineConfig.xml", configured, message), S_OK) << message;
    if (configured.empty()) return {};
    job.filters = {configured.back()};
    job.jobId = kJobId;
    job.printerName = queue;
    job.perUserTicket = ticket;
    job.spoolData = std::make_shared<const std::string>(PanelPackage(pages));
    job.prepareBag = [this, sides](IPrintPipelinePropertyBag* b) {
      bag = b;
      StoreFacts(b, facts);
      PipelinePropertyBagKeys keys(b);
      for (const auto& [page, side] : sides) keys.SetPageValue(kJobId, page, side);
      if (editBag) editBag(b);
    };
    xps::PipelineHost host(job);
    xps::MemorySink memory;
    Output out;
    out.result = host.Run(sink ? *sink : memory);
    out.bytes = memory.Bytes();
    if (!sink) out.cards = ParseCardStream(out.bytes);
    return out;
  }

  std::u16string queue = kQueue;
  std::u16string port = u"USB001";
  PrinterFacts facts;
  std::function<void(IPrintPipelinePropertyBag*)> editBag;
  CComPtr<IPrintPipelinePropertyBag> bag;
};

}  // namespace renderertest
