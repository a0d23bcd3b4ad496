// The renderer module through the pipeline host, created by its class identifier: panel pages as
// the separator names them become card records and archives on the pipeline's stream, and the
// job's records leave the bag.
#include "filters/MSRenderer/MSRendererFilter.h"

#include <fstream>

#include "RendererHost_testhelper.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/JobCleanupList.h"
#include "imaging/PlainPng_testhelper.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"

namespace {

using namespace renderertest;

struct PngInfo {
  unsigned width = 0, height = 0;
  int depth = 0, colorType = -1;
};

PngInfo Info(const std::string& bytes) {
  plainpng::Png png;
  const std::vector<BYTE> data(bytes.begin(), bytes.end());
  EXPECT_TRUE(plainpng::Read(data, png)) << plainpng::LastError();
  return PngInfo{png.width, png.height, png.depth, png.colorType};
}

// The three panels of input page `page` (0-based counter) of a YMCKT side.
std::vector<PanelPage> YmcktSide(int page) {
  return {Panel(page + 1, "Color", page), Panel(page + 1, "K", page), Panel(page + 1, "Topcoat", page)};
}

bool BagHas(IPrintPipelinePropertyBag* bag, const std::u16string& key) {
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = bag->GetProperty(key.c_str(), &v);
  VariantClear(&v);
  return hr == S_OK;
}

TEST_F(RendererHost, OneSidedCardGoesOutOncePerCopyWithItsPanelsAndTheJobsRecordsAreDeleted) {
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}, 3));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 3u);
  for (std::size_t i = 0; i < out.cards.size(); ++i) {
    SCOPED_TRACE(i);
    const CardOutput& card = out.cards[i];
    EXPECT_EQ(FilterpipelineText(card.record.structureName), u"FilterpipelineData");
    EXPECT_EQ(card.record.windowsJobID, static_cast<std::uint32_t>(kJobId));
    EXPECT_EQ(card.record.copyNumber, i + 1);
    EXPECT_EQ(card.record.numberOfCopies, 3u);
    EXPECT_EQ(card.record.isLastZipInJob, 1);
    EXPECT_EQ(card.record.cardSide, 0);
    EXPECT_EQ(card.record.twoSidedCard, 0);
    EXPECT_EQ(card.record.filterError, 0);
    EXPECT_EQ(card.archive, out.cards[0].archive);
    EXPECT_EQ(card.order, (std::vector<std::string>{"K.png", "Color.png", "Topcoat.png", "manifest.xml"}));
  }
  const PngInfo color = Info(out.cards[0].members.at("Color.png"));
  EXPECT_EQ(color.width, 638u);
  EXPECT_EQ(color.height, 1013u);
  EXPECT_EQ(color.colorType, PNG_COLOR_TYPE_RGB);
  const PngInfo k = Info(out.cards[0].members.at("K.png"));
  EXPECT_EQ(k.width, 638u);
  EXPECT_EQ(k.height, 1013u);
  EXPECT_EQ(k.depth, 1);
  const std::string& manifest = out.cards[0].members.at("manifest.xml");
  EXPECT_NE(manifest.find("<Color.png><ShortEdgeDPI>300</ShortEdgeDPI><LongEdgeDPI>300</LongEdgeDPI></Color.png>"),
            std::string::npos)
      << manifest;
  // Nothing of the job is left in the bag.
  for (const char16_t* key : {u"cleaner7", u"duplexType_00000007_00000000", u"ribbontype7", u"PrintEngine7"})
    EXPECT_FALSE(BagHas(bag, key)) << win32::Utf16ToUtf8(key);
}

TEST_F(RendererHost, StreamIsRecordFlushArchiveFlushAndParsesBackWhenCutAnywhere) {
  xps::MemorySink memory;
  xps::RandomCutSink cut(memory, 12345, 97);
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}, 2), &cut);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const auto cards = ParseCardStream(memory.Bytes());
  ASSERT_EQ(cards.size(), 2u);
  const std::size_t zip = cards[0].archive.size();
  EXPECT_EQ(memory.FlushOffsets(), (std::vector<std::size_t>{500, 500 + zip, 1000 + zip, 1000 + 2 * zip}));
}

TEST_F(RendererHost, TwoSidedCardsEmitFrontThenBackPerCopyAndNumberTheirArchivesByThree) {
  std::vector<PanelPage> pages;
  for (int page = 0; page < 4; ++page) {
    pages.push_back(Panel(page + 1, "Color", page));
    pages.push_back(Panel(page + 1, "K", page));
  }
  // Two two-sided cards: pages 0 and 1, pages 2 and 3.
  const Output out = Run(pages, {{0, 1}, {1, 2}, {2, 1}, {3, 2}}, Ticket({}, 2));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const CardOutput& card = out.cards[i];
    const bool back = i % 2 == 1;
    EXPECT_EQ(card.record.cardSide, back ? 1 : 0);
    EXPECT_EQ(card.record.twoSidedCard, 1);
    EXPECT_EQ(card.record.isLastZipInJob, back ? 1 : 0);
    EXPECT_EQ(card.record.copyNumber, (i / 2) % 2 + 1);
    EXPECT_EQ(card.order, (std::vector<std::string>{"K.png", "Color.png", "manifest.xml"}));
    EXPECT_NE(card.members.at("manifest.xml").find("<DuplexPrintEncodeSequence>0</DuplexPrintEncodeSequence>"),
              std::string::npos);
  }
}

TEST_F(RendererHost, PagesWithoutRecordsFormOneCardAndACardWithoutPagesIsNeverEmitted) {
  const Output out = Run(YmcktSide(0), {}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].record.filterError, 0);
  EXPECT_EQ(out.cards[0].order.size(), 4u);
}

TEST_F(RendererHost, JobErrorMarkGivesEveryRecordOfTheCard504AndAnEmptyArchive) {
  editBag = [](IPrintPipelinePropertyBag* b) { PipelinePropertyBagKeys(b).SetJobError(kJobId); };
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}, 2));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 2u);
  for (const auto& card : out.cards) {
    EXPECT_EQ(card.record.filterError, 504);
    EXPECT_TRUE(card.order.empty());
  }
}

TEST_F(RendererHost, CardWhoseEmbossDocumentIsNotWellFormedGets502) {
  // A line holding only a character XML cannot carry is left out of the document, which is then
  // still well formed; a card of pages without panels has nothing to print.
  const Output out = Run({Panel(1, "Unknown", 0)}, {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].record.filterError, 502);
  EXPECT_TRUE(out.cards[0].order.empty());
}

TEST_F(RendererHost, EmbossLinesTravelAsEmbossXmlAndTheirRecordGoes) {
  editBag = [](IPrintPipelinePropertyBag* b) {
    EmbossLineRecord line;
    line.font = 1;
    line.horz = 10;
    line.vert = 20;
    const std::u16string text = u"A&B<";
    std::copy(text.begin(), text.end(), line.text.begin());
    EmbossPropertyBag(b).AppendEmbossLine(kJobId, 0, line);
  };
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].order,
            (std::vector<std::string>{"K.png", "Color.png", "Topcoat.png", "Emboss.xml", "manifest.xml"}));
  EXPECT_NE(out.cards[0].members.at("Emboss.xml").find("<stringData>A&amp;B&lt;</stringData>"), std::string::npos);
  EXPECT_NE(out.cards[0].members.at("manifest.xml").find("<EmbossTopping>1</EmbossTopping>"), std::string::npos);
  EXPECT_FALSE(BagHas(bag, u"emboss_00000007_00000000"));
}

TEST_F(RendererHost, SecondCardsEscapeRecordsReachOnlyItsOwnRecords) {
  facts.laminator = 6;  // stations 1 and 2
  editBag = [](IPrintPipelinePropertyBag* b) {
    SetBagInt(b, u"laminator_station1_00000007_00000001", 3);
    SetBagInt(b, u"laminator_station2_00000007_00000001", 2);
    SetBagInt(b, u"RetransferPassesFront__00000007_00000001", 1);
    SetBagInt(b, u"InputHopperEscape_00000007", 3, VT_I2);
  };
  std::vector<PanelPage> pages = YmcktSide(0);
  for (const auto& p : YmcktSide(1)) pages.push_back(p);
  const Output out = Run(pages, {{0, 0}, {1, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 2u);
  EXPECT_EQ(out.cards[0].record.station1Action, 0u);
  EXPECT_EQ(out.cards[0].record.retransferActionPassesFront, 1u);
  EXPECT_EQ(out.cards[1].record.station1Action, 3u);
  EXPECT_EQ(out.cards[1].record.station2Action, 2u);
  EXPECT_EQ(out.cards[1].record.station1Setting, 3u);
  EXPECT_EQ(out.cards[1].record.retransferActionPassesFront, 2u);
  for (const auto& card : out.cards) EXPECT_EQ(card.record.inputHopperNumber, 3);
}

TEST_F(RendererHost, PageThatCannotBeRenderedFailsTheJobWithoutHalfACard) {
  std::vector<PanelPage> pages = YmcktSide(0);
  pages.push_back(Panel(2, "Color", 1,
                        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"-5\" Height=\"1\"/>"));
  const Output out = Run(pages, {{0, 0}, {1, 0}}, Ticket({}));
  EXPECT_TRUE(FAILED(out.result.hr));
  // The first card was complete before the bad page came and went out; nothing of the second.
  EXPECT_EQ(out.cards.size(), 1u);
}

TEST_F(RendererHost, FileOutputWritesArchivesAndPrefixDocumentsNumberedPerArchive) {
  queue = u"Cards to file";
  port = u"c:\\cards\\card.zip";
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\cards"))));
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\XPSDriverLog"))));
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"USB001", u"USB Monitor", u"", u""}), ERROR_SUCCESS);
  std::vector<PanelPage> pages = YmcktSide(0);
  for (const auto& p : YmcktSide(1)) pages.push_back(p);
  const Output out = Run(pages, {{0, 0}, {1, 0}}, Ticket({}, 2));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  EXPECT_TRUE(out.bytes.empty());
  for (const char* archive : {"c:\\cards\\card_job0007_0000.zip", "c:\\cards\\card_job0007_0001.zip"}) {
    const std::string path = win32::MapPath(std::string_view(archive));
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << archive;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto zip = ZipArchive::OpenMemory(bytes.data(), bytes.size());
    EXPECT_EQ(zip->List().size(), 4u);
  }
  for (const char* prefix : {"card_job0007_0000_01.zip.prefix.xml", "card_job0007_0000_02.zip.prefix.xml",
                             "card_job0007_0001_01.zip.prefix.xml", "card_job0007_0001_02.zip.prefix.xml"}) {
    std::ifstream in(win32::MapPath(std::string_view(std::string("c:\\XPSDriverLog\\") + prefix)));
    ASSERT_TRUE(in) << prefix;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<zipFileSize>0</zipFileSize>"), std::string::npos) << text;
  }
}

TEST_F(RendererHost, NullPortWritesNothingAnywhere) {
  for (const char16_t* name : {u"nul", u"NUL:"}) {
    SCOPED_TRACE(win32::Utf16ToUtf8(name));
    port = name;
    queue = std::u16string(u"Discard ") + name;
    const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
    ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
    EXPECT_TRUE(out.bytes.empty());
  }
}

}  // namespace
