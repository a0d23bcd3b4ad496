// The renderer module through the pipeline host, created by its class identifier: panel pages as
// the separator names them become card records and archives on the pipeline's stream, and the
// job's records leave the bag.
#include "filters/MSRenderer/MSRendererFilter.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "RendererHost_testhelper.h"
#include "common/files/ConfigFile.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/FilterConfigFiles.h"
#include "filters/common/JobCleanupList.h"
#include "imaging/PlainPng_testhelper.h"
#include "win32/ComputerName.h"
#include "win32/Files.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"

namespace {

using namespace renderertest;

// The colour type starts at -1 because 0 is a real PNG value (gray). A picture that was never read
// can thus not pass for a gray one.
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

// Tells whether a key is still in the bag, whatever its type. The variant is cleared because
// GetProperty may have handed out a string or an interface.
bool BagHas(IPrintPipelinePropertyBag* bag, const std::u16string& key) {
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = bag->GetProperty(key.c_str(), &v);
  VariantClear(&v);
  return hr == S_OK;
}

// A document whose ticket asks for more copies than a 32-bit count holds (which would wrap to
// 1,215,752,191 and print for ever) gets the driver's most, 999, and the job ends.
TEST_F(RendererHost, AHugeCopyCountFromTheDocumentIsClampedAndTheJobEnds) {
  std::string ticket = Ticket({}, 1);
  // The search text includes the type in front of the number so that it meets the copy count. If
  // the ticket helper wrote the count in another form, find would return npos and replace would
  // throw, so the test cannot pass by accident.
  const std::string one = "xsd:integer\">1<";
  ticket.replace(ticket.find(one), one.size(), "xsd:integer\">99999999999<");
  const Output out = Run(YmcktSide(0), {{0, 0}}, ticket);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  // All 999 records really go out, one per copy; the count is not merely lowered in the record.
  ASSERT_EQ(out.cards.size(), 999u);
  EXPECT_EQ(out.cards.front().record.numberOfCopies, 999u);
  EXPECT_EQ(out.cards.back().record.copyNumber, 999u);
}

// Follows a one-sided card through the whole module. Three copies give three records, each with
// the same archive after it, and afterwards the job's entries have gone from the bag.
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
    // This is set on every copy and not just on the last: it marks the last archive of the card's
    // copy, and a one-sided card has a single archive.
    EXPECT_EQ(card.record.isLastZipInJob, 1);
    EXPECT_EQ(card.record.cardSide, 0);
    EXPECT_EQ(card.record.twoSidedCard, 0);
    EXPECT_EQ(card.record.filterError, 0);
    EXPECT_EQ(card.archive, out.cards[0].archive);
    // The archive has its own fixed order. The colour page came in first, but K.png leads, and the
    // manifest closes the archive.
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
  // The renderer module's own file version.
  const std::size_t version = manifest.find("<FileVersion>");
  ASSERT_NE(version, std::string::npos) << manifest;
  // "<FileVersion>" is 13 characters long, so this looks at the first character of the value. Only
  // a digit is asked for, so the check need not change with each version.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(manifest[version + 13]))) << manifest;
  // Nothing of the job is left in the bag.
  for (const char16_t* key : {u"cleaner7", u"duplexType_00000007_00000000", u"ribbontype7", u"PrintEngine7"})
    EXPECT_FALSE(BagHas(bag, key)) << win32::Utf16ToUtf8(key);
}

// The receiver must be able to put the stream together again wherever the transport splits it. The
// cut sink breaks up the writes before they reach the memory sink, and the parser has to find the
// same two cards.
TEST_F(RendererHost, StreamIsRecordFlushArchiveFlushAndParsesBackWhenCutAnywhere) {
  xps::MemorySink memory;
  xps::RandomCutSink cut(memory, 12345, 97);
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}, 2), &cut);
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const auto cards = ParseCardStream(memory.Bytes());
  ASSERT_EQ(cards.size(), 2u);
  const std::size_t zip = cards[0].archive.size();
  // A record is 500 bytes long. With an archive of, say, 4000 bytes the flushes fall at 500, 4500,
  // 5000 and 9000: one after each record and one after each archive, so a reader can act on the
  // record before the archive arrives.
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
    // For a two-sided card the back closes the copy, so the front must not carry the mark, or a
    // reader would take the card as finished after one side.
    EXPECT_EQ(card.record.isLastZipInJob, back ? 1 : 0);
    // Copies of one card stay together. For i = 0 to 7 this gives 1, 1, 2, 2, 1, 1, 2, 2, so the
    // second card starts only after both copies of the first.
    EXPECT_EQ(card.record.copyNumber, (i / 2) % 2 + 1);
    EXPECT_EQ(card.order, (std::vector<std::string>{"K.png", "Color.png", "manifest.xml"}));
    EXPECT_NE(card.members.at("manifest.xml").find("<DuplexPrintEncodeSequence>0</DuplexPrintEncodeSequence>"),
              std::string::npos);
  }
}

// With no duplex records in the bag the pages still count as one one-sided card. The archive holds
// its three panels and the manifest, and no empty card follows.
TEST_F(RendererHost, PagesWithoutRecordsFormOneCardAndACardWithoutPagesIsNeverEmitted) {
  const Output out = Run(YmcktSide(0), {}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].record.filterError, 0);
  EXPECT_EQ(out.cards[0].order.size(), 4u);
}

// An error marked by an earlier stage does not fail the pipeline: the run returns S_OK, and the
// error travels in the records. Every copy gets one, so the receiver is told for each card it
// waits for.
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

// The job succeeds here too, and the record alone reports the trouble. The archive still follows
// the record but has no members, not even a manifest.
TEST_F(RendererHost, CardWithNothingToPrintGets502AndAnEmptyArchive) {
  // A page of no known panel renders nothing.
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
    // The record's text is a fixed array. Only the four characters are copied, and the rest keeps
    // the value the record was created with.
    std::copy(text.begin(), text.end(), line.text.begin());
    // The record is filed under card 0, the only card in this job, which is also the second number
    // in the key checked at the end.
    EmbossPropertyBag(b).AppendEmbossLine(kJobId, 0, line);
  };
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].order,
            (std::vector<std::string>{"K.png", "Color.png", "Topcoat.png", "Emboss.xml", "manifest.xml"}));
  // The text holds & and < because both must be escaped to keep the document well-formed; copied
  // as they are, they would break Emboss.xml.
  EXPECT_NE(out.cards[0].members.at("Emboss.xml").find("<stringData>A&amp;B&lt;</stringData>"), std::string::npos);
  EXPECT_NE(out.cards[0].members.at("manifest.xml").find("<EmbossTopping>1</EmbossTopping>"), std::string::npos);
  EXPECT_FALSE(BagHas(bag, u"emboss_00000007_00000000"));
}

// Keys that end in a card index apply to that card alone, here the second. The first card must
// show the defaults, which catches values that leak backwards or are read once for the whole job.
TEST_F(RendererHost, SecondCardsEscapeRecordsReachOnlyItsOwnRecords) {
  facts.laminator = 6;  // stations 1 and 2
  facts.impresser = 1;
  facts.laminatorImpresser = 1;
  editBag = [](IPrintPipelinePropertyBag* b) {
    SetBagInt(b, u"ImpresserEscape_impresser_00000007_00000001", 2);
    SetBagInt(b, u"ImpresserEscape_impresserLocation1_00000007_00000001", 3);
    SetBagInt(b, u"LaminatorImpresserEscape__00000007_00000001", 1);
    SetBagInt(b, u"laminator_station1_00000007_00000001", 3);
    SetBagInt(b, u"laminator_station2_00000007_00000001", 2);
    SetBagInt(b, u"RetransferPassesFront__00000007_00000001", 1);
    // This key has a job number and no card index, so it holds for both cards. It is stored as a
    // 16-bit integer, unlike the others.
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
  // The bag holds 1 but the record shows 2, and the first card, which has no entry, shows 1: the
  // stored value counts passes beyond the first.
  EXPECT_EQ(out.cards[1].record.retransferActionPassesFront, 2u);
  EXPECT_EQ(out.cards[0].record.impresserAction, 0u);
  EXPECT_EQ(out.cards[0].record.laminatorimpresserAction, 0u);
  EXPECT_EQ(out.cards[1].record.impresserAction, 2u);
  EXPECT_EQ(out.cards[1].record.impresserLocation1, 3u);
  EXPECT_EQ(out.cards[1].record.laminatorimpresserAction, 1u);
  for (const auto& card : out.cards) EXPECT_EQ(card.record.inputHopperNumber, 3);
}

// Cards go out as soon as they are complete, so a later failure cannot take back the first one. It
// must, however, stop the second card before any of its record is written.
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
  // The queue gets a name of its own because its port differs from that of the other tests, and a
  // queue already installed would keep the earlier port.
  queue = u"Cards to file";
  port = u"c:\\cards\\card.zip";
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\cards"))));
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\XPSDriverLog"))));
  // The file name is the output port here, so the printer's real connection has to be found among
  // the ports; one USB port is added for that.
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"USB001", u"USB Monitor", u"", u""}), ERROR_SUCCESS);
  std::vector<PanelPage> pages = YmcktSide(0);
  for (const auto& p : YmcktSide(1)) pages.push_back(p);
  const Output out = Run(pages, {{0, 0}, {1, 0}}, Ticket({}, 2));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  EXPECT_TRUE(out.bytes.empty());
  // Two copies of two cards give two archives and not four. The job number and a running archive
  // number are put in front of the extension, which turns card.zip into card_job0007_0000.zip.
  for (const char* archive : {"c:\\cards\\card_job0007_0000.zip", "c:\\cards\\card_job0007_0001.zip"}) {
    const std::string path = win32::MapPath(std::string_view(archive));
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << archive;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto zip = ZipArchive::OpenMemory(bytes.data(), bytes.size());
    EXPECT_EQ(zip->List().size(), 4u);
  }
  // The copies show up in the prefix documents instead, one for each copy of each archive, with
  // the copy number after the archive number.
  for (const char* prefix : {"card_job0007_0000_01.zip.prefix.xml", "card_job0007_0000_02.zip.prefix.xml",
                             "card_job0007_0001_01.zip.prefix.xml", "card_job0007_0001_02.zip.prefix.xml"}) {
    std::ifstream in(win32::MapPath(std::string_view(std::string("c:\\XPSDriverLog\\") + prefix)));
    ASSERT_TRUE(in) << prefix;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<zipFileSize>0</zipFileSize>"), std::string::npos) << text;
  }
}

TEST_F(RendererHost, NullPortWritesNothingAnywhere) {
  // The null device is recognised in either case and with or without the colon. Each spelling gets
  // its own queue, so the second pass cannot run on the port of the first.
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

namespace {

using namespace renderertest;

std::vector<std::string> Members(const CardOutput& card) { return card.order; }

// Shows one two-sided card split into three passes: the back's colour, then the front's K, then
// the back's topcoat. The topcoat must come last because it is laid over the finished print.
TEST_F(RendererHost, SeparateTopcoatPassMakesThreeArchivesInReversedOrder) {
  // "K_front_YMCT_back" on the YMCKT ribbon: the front has no colour, the back's topcoat goes out
  // in an archive of its own.
  const std::vector<PanelPage> pages = {Panel(1, "K", 0), Panel(2, "Color", 1), Panel(2, "Topcoat", 1)};
  const Output out = Run(pages, {{0, 1}, {1, 2}}, Ticket({{"JobSplitRibbonPanels", "K_front_YMCT_back"}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 3u);
  EXPECT_EQ(Members(out.cards[0]), (std::vector<std::string>{"Color.png", "manifest.xml"}));
  EXPECT_EQ(Members(out.cards[1]), (std::vector<std::string>{"K.png", "manifest.xml"}));
  EXPECT_EQ(Members(out.cards[2]), (std::vector<std::string>{"Topcoat.png", "manifest.xml"}));
  // Only the third archive is the last of the copy. The back side appears twice, so a reader
  // cannot take the side alone as the sign that a card is finished.
  const int sides[3][3] = {{1, 1, 0}, {0, 1, 0}, {1, 1, 1}};  // cardSide, twoSidedCard, isLastZipInJob
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.cards[i].record.cardSide, sides[i][0]) << i;
    EXPECT_EQ(out.cards[i].record.twoSidedCard, sides[i][1]) << i;
    EXPECT_EQ(out.cards[i].record.isLastZipInJob, sides[i][2]) << i;
  }
  const std::string& third = out.cards[2].members.at("manifest.xml");
  // The third archive's manifest must describe that archive only; an entry for Color.png would
  // point to a member that is not there.
  EXPECT_EQ(third.find("Color.png"), std::string::npos) << third;
  EXPECT_NE(out.cards[0].members.at("manifest.xml").find("<DuplexPrintEncodeSequence>3</DuplexPrintEncodeSequence>"),
            std::string::npos);
}

TEST_F(RendererHost, EncodeOnlyOptionsOfTwoSidedCards) {
  std::vector<PanelPage> pages = {Panel(1, "Color", 0), Panel(2, "Color", 1)};
  // "Back": one archive with the front images, emitted as a one-sided card.
  Output out = Run(pages, {{0, 1}, {1, 2}}, Ticket({{"DocumentEncodeOnly", "Back"}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(Members(out.cards[0]), (std::vector<std::string>{"Color.png", "manifest.xml"}));
  EXPECT_EQ(out.cards[0].record.twoSidedCard, 0);
  EXPECT_EQ(out.cards[0].record.isLastZipInJob, 1);

  // "All" with only stripe data: the stripe document and the manifest.
  editBag = [](IPrintPipelinePropertyBag* b) { SetBagText(b, u"MagStripe_00000007_00000000_01", u"QUJD"); };
  out = Run(pages, {{0, 1}, {1, 2}}, Ticket({{"DocumentEncodeOnly", "All"}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(Members(out.cards[0]), (std::vector<std::string>{"MagStripe.xml", "manifest.xml"}));
  EXPECT_NE(out.cards[0].members.at("MagStripe.xml").find("<base64Data>QUJD</base64Data>"), std::string::npos);
  // Card data must not stay in the bag after the job, so the stripe entry has to be deleted as
  // well.
  EXPECT_FALSE(BagHas(bag, u"MagStripe_00000007_00000000_01"));
}

TEST_F(RendererHost, KPanelWiderThanTheDitheredPanelKeepsItsImage) {
  // At 600 DPI a page 204.35 units wide gives a K panel of 1277 pixels and a dithered panel of
  // 2 x 638: the merge refuses them and the side keeps its K panel.
  facts.shortEdge = 600;
  const std::string wide =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.35\" Height=\"324.16\">"
      "<Path Data=\"M 10,10 L 50,10 50,50 10,50 Z\" Fill=\"#FF000000\"/></FixedPage>";
  const Output out = Run({Panel(1, "Color", 0, wide), Panel(1, "K", 0, wide)}, {{0, 0}},
                         Ticket({{"JobSplitRibbonPanels", "K_front_YMCT_back"}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  ASSERT_EQ(Members(out.cards[0]), (std::vector<std::string>{"K.png", "manifest.xml"}));
  // The width of 1277 proves that this is the K page itself and not the doubled dither panel.
  EXPECT_EQ(Info(out.cards[0].members.at("K.png")).width, 1277u);
}

// A two-sided card reserves three numbers even if it uses two, leaving room for a separate topcoat
// archive. Here the first card takes 0, the two-sided one 1 and 2 with 3 left free, and the last
// card 4.
TEST_F(RendererHost, ArchivesWrittenToFilesAreNumberedOnePerOneSidedAndThreePerTwoSidedCard) {
  queue = u"Numbered cards";
  port = u"c:\\cards\\numbered.zip";
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\cards"))));
  ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::string_view("c:\\XPSDriverLog"))));
  ASSERT_EQ(spooler::SpoolerStore::AddPort({u"USB002", u"USB Monitor", u"", u""}), ERROR_SUCCESS);
  const std::vector<PanelPage> pages = {Panel(1, "Color", 0), Panel(2, "Color", 1), Panel(3, "Color", 2),
                                        Panel(4, "Color", 3)};
  // The four pages make a one-sided card, a two-sided card from pages 1 and 2, and another
  // one-sided card, so the jump in the numbers can be seen after the middle card.
  const Output out = Run(pages, {{0, 0}, {1, 1}, {2, 2}, {3, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  const auto exists = [](const std::string& name) {
    return std::filesystem::exists(win32::MapPath(std::string_view("c:\\cards\\" + name)));
  };
  for (const char* name : {"numbered_job0007_0000.zip", "numbered_job0007_0001.zip", "numbered_job0007_0002.zip",
                           "numbered_job0007_0004.zip"})
    EXPECT_TRUE(exists(name)) << name;
  EXPECT_FALSE(exists("numbered_job0007_0003.zip"));
}

TEST_F(RendererHost, MaskedBlackPanelGoesOutAsItsCopiesAndTheRecordSaysSo) {
  const std::u16string kmask = GetDriverIniPath(DriverIni_KMask);
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(kmask)).parent_path());
  // The switch is read from a settings file under the driver's folder, which has to exist before
  // the value can be written.
  WriteIniString(kmask, u"AllPrintersFlags", u"MaskKPanel", u"1");
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  const auto& order = out.cards[0].order;
  // The copies of the black panel come first, followed by Color, Topcoat and the manifest, so at
  // least five members are needed even if masking yields just two copies.
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0], "K.png");
  EXPECT_EQ(order[1], "K2.png");
  EXPECT_EQ(out.cards[0].record.kPanelMasked, 1);
  EXPECT_EQ(out.cards[0].record.filterError, 0);

  // A retransfer printer asked to mask: 525 on every record of the card, K unmasked.
  facts.printEngine = 1;
  facts.ribbon = 0x090F0001;
  const Output retransfer = Run({Panel(1, "K", 0)}, {{0, 0}}, Ticket({}, 2));
  ASSERT_EQ(retransfer.result.hr, S_OK) << retransfer.result.message;
  ASSERT_EQ(retransfer.cards.size(), 2u);
  for (const auto& card : retransfer.cards) {
    EXPECT_EQ(card.record.filterError, 525);
    EXPECT_EQ(card.record.kPanelMasked, 0);
    EXPECT_EQ(card.order, (std::vector<std::string>{"K.png", "manifest.xml"}));
  }
}

TEST_F(RendererHost, RetransferSideWithKiTrapsItsColourPageIntoColourAndMonochromeLayers) {
  facts.printEngine = 1;
  facts.ribbon = 0x090F0001;
  const std::string ticket =
      Ticket({{"JobRibbonPanels", "CMYKKi_front_CMYKKi_back"}, {"DocumentPrintBlackImagePixelsUsingMonochrome", "ON"}});
  // The pass without the settings file has to run first, because the file written in the second
  // pass stays in place.
  for (bool converterSettings : {false, true}) {
    SCOPED_TRACE(converterSettings);
    if (converterSettings) {
      const std::u16string path = GetDriverIniPath(DriverIni_RasterizationConverter);
      std::filesystem::create_directories(std::filesystem::path(win32::MapPath(path)).parent_path());
      WriteIniString(path, u"Rasterization", u"1BppDitherThreshold", u"128");
    }
    const Output out = Run({Panel(1, "Color", 0), Panel(1, "K", 0)}, {{0, 0}}, ticket);
    ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
    ASSERT_EQ(out.cards.size(), 1u);
    ASSERT_EQ(out.cards[0].order, (std::vector<std::string>{"K.png", "Color.png", "manifest.xml"}));
    const std::vector<BYTE> k(out.cards[0].members.at("K.png").begin(), out.cards[0].members.at("K.png").end());
    plainpng::Png png;
    ASSERT_TRUE(plainpng::Read(k, png));
    // The monochrome layer has 8 bits per pixel with or without the threshold, so one byte is one
    // pixel and the lambda below can index a row directly.
    EXPECT_EQ(png.depth, 8);
    // The black square is on the monochrome layer; the pure red square is not.
    const auto at = [&](double x, double y) {
      return png.rows.at(static_cast<unsigned>(y * 300 / 96)).at(static_cast<unsigned>(x * 300 / 96));
    };
    EXPECT_EQ(at(30, 30), 0);
    std::set<int> levels;
    for (const auto& row : png.rows)
      for (BYTE v : row) levels.insert(v);
    // With a threshold in the settings file each pixel ends up fully black or fully white. Without
    // one no statement is made about the levels, as gray in between is allowed.
    if (converterSettings) EXPECT_EQ(levels, (std::set<int>{0, 255}));
    const PngInfo color = Info(out.cards[0].members.at("Color.png"));
    EXPECT_EQ(color.colorType, PNG_COLOR_TYPE_RGB);
  }
}

}  // namespace

namespace {

using namespace renderertest;

// The last number in the key tells the stripes apart: 01 is the main one and 04 the secondary.
// With a second encoder each gets its own document; without one the secondary data takes the place
// of the main stripe, so it is not lost.
TEST_F(RendererHost, StripeDocumentsGoByThePrintersSecondEncoder) {
  editBag = [](IPrintPipelinePropertyBag* b) {
    SetBagText(b, u"MagStripe_00000007_00000000_01", u"QUJD");
    SetBagText(b, u"MagStripe_00000007_00000000_04", u"MTIz");
  };
  facts.secondaryMagstripe = 1;
  Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].order, (std::vector<std::string>{"K.png", "Color.png", "Topcoat.png", "MagStripe.xml",
                                                          "SecondaryMagStripe.xml", "manifest.xml"}));
  // Only a secondary stripe, and no second encoder: it goes out as the card's stripe.
  editBag = [](IPrintPipelinePropertyBag* b) { SetBagText(b, u"MagStripe_00000007_00000000_04", u"MTIz"); };
  facts.secondaryMagstripe = 0;
  facts.magstripeReader = 3;
  out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_NE(out.cards[0].members.at("MagStripe.xml").find("<base64Data>MTIz</base64Data>"), std::string::npos);
}

// Both halves hand in a page that must leave no trace of its own in the archive, although the job
// as a whole succeeds.
TEST_F(RendererHost, PagesThatAreNotRendered) {
  // The colour page for K extraction is not rendered; on a "WTT" ribbon the topcoat page is
  // skipped and the K panel goes out as the topcoat (twice: the ribbon's topcoat value is 2).
  Output out = Run({Panel(1, "Color", 0), Panel(1, "Color_for_k_extract", 0)}, {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].order, (std::vector<std::string>{"Color.png", "manifest.xml"}));

  facts.ribbon = 0x01130001;
  out = Run({Panel(1, "K", 0), Panel(1, "Topcoat", 0)}, {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  ASSERT_EQ(out.cards[0].order, (std::vector<std::string>{"K.png", "Topcoat.png", "Topcoat2.png", "manifest.xml"}));
  // Equal bytes show that Topcoat.png was taken from the K panel and not drawn from the topcoat
  // page that was also handed in.
  EXPECT_EQ(out.cards[0].members.at("Topcoat.png"), out.cards[0].members.at("K.png"));
}

}  // namespace

namespace {

using namespace renderertest;

// The expected values are listed in the order the archives go out, front and then back. "Back"
// therefore gives 0, 1 and "Front" 1, 0; looking at one archive alone would not reveal swapped
// sides.
TEST_F(RendererHost, ObscuredBlackPanelByTheArchivesSide) {
  const std::vector<PanelPage> pages = {Panel(1, "Color", 0), Panel(2, "Color", 1)};
  const std::pair<const char*, std::vector<std::uint32_t>> cases[] = {
      {"Back", {0, 1}}, {"Front", {1, 0}}, {"Both", {1, 1}}};
  for (const auto& [option, expected] : cases) {
    SCOPED_TRACE(option);
    const Output out = Run(pages, {{0, 1}, {1, 2}}, Ticket({{"DocumentObscureBlackPanel", option}}));
    ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
    ASSERT_EQ(out.cards.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(out.cards[i].record.obscureBlackPanel, expected[i]) << i;
  }
}

}  // namespace

namespace {

using namespace renderertest;

TEST_F(RendererHost, RecordsNameTheLocalComputer) {
  // 51 characters with one outside ASCII: longer than the 15 of a NetBIOS name, so a record filled
  // from the short name or through a narrow code page would not match.
  const std::u16string name = u"Kartenb\u00FCro-" + std::u16string(40, u'x');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kComputerHostNameKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kComputerHostNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>((name.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const Output out = Run(YmcktSide(0), {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  // Client and server are the same machine in this setup, so both fields must hold the full name
  // without any cut.
  EXPECT_EQ(FilterpipelineText(out.cards[0].record.clientComputerName), name);
  EXPECT_EQ(FilterpipelineText(out.cards[0].record.serverComputerName), name);
}

}  // namespace

namespace {

using namespace renderertest;

// Masks have to be scaled to the panel they cover. At 600 x 600 the panel is 1276 x 2026, and each
// masked copy must keep exactly that size.
TEST_F(RendererHost, MasksFitABlackPanelOf600By600) {
  const std::u16string kmask = GetDriverIniPath(DriverIni_KMask);
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(kmask)).parent_path());
  WriteIniString(kmask, u"AllPrintersFlags", u"MaskKPanel", u"1");
  facts.shortEdge = facts.colorLongEdge = facts.monoLongEdge = 600;
  const Output out = Run({Panel(1, "K", 0)}, {{0, 0}}, Ticket({{"JobPrintMode", "BestPossible"}}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  EXPECT_EQ(out.cards[0].record.kPanelMasked, 1);
  // At least two copies and the manifest, so the loop below cannot pass on a single unmasked
  // panel.
  ASSERT_GE(out.cards[0].order.size(), 3u);
  for (const std::string& member : out.cards[0].order) {
    if (member == "manifest.xml") continue;
    SCOPED_TRACE(member);
    const PngInfo k = Info(out.cards[0].members.at(member));
    EXPECT_EQ(k.width, 1276u);
    EXPECT_EQ(k.height, 2026u);
  }
  // The manifest must give the resolution for the second copy too, not just for K.png.
  EXPECT_NE(out.cards[0]
                .members.at("manifest.xml")
                .find("<K2.png><ShortEdgeDPI>600</ShortEdgeDPI><LongEdgeDPI>600</LongEdgeDPI>"),
            std::string::npos);
}

}  // namespace

namespace {

using namespace renderertest;

// Two K pages with the same counter belong to the same side. The later one wins: the squares are
// not merged, and no second member appears in the archive.
TEST_F(RendererHost, SecondKPageOfASideReplacesTheFirst) {
  const auto square = [](int x) {
    return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"324.16\">"
           "<Path Data=\"M " +
           std::to_string(x) + ",10 l 40,0 0,40 -40,0 Z\" Fill=\"#FF000000\"/></FixedPage>";
  };
  PanelPage first = Panel(1, "K", 0, square(10));
  // The name is written by hand so that it differs from the first page's while the panel and the
  // counter 0000 stay the same.
  PanelPage second{"/Documents/1/Pages/1b.K.0000.fpage", square(120)};
  const Output out = Run({first, second}, {{0, 0}}, Ticket({}));
  ASSERT_EQ(out.result.hr, S_OK) << out.result.message;
  ASSERT_EQ(out.cards.size(), 1u);
  ASSERT_EQ(out.cards[0].order, (std::vector<std::string>{"K.png", "manifest.xml"}));
  const std::string& bytes = out.cards[0].members.at("K.png");
  plainpng::Png png;
  ASSERT_TRUE(plainpng::Read(std::vector<BYTE>(bytes.begin(), bytes.end()), png));
  const auto black = [&](double x, double y) {
    const unsigned px = static_cast<unsigned>(x * 300 / 96), py = static_cast<unsigned>(y * 300 / 96);
    // In a one-bit panel a cleared bit is black. For x = 140 the pixel is 437, which is byte 54
    // shifted by 2.
    return ((png.rows.at(py).at(px / 8) >> (7 - px % 8)) & 1) == 0;
  };
  EXPECT_TRUE(black(140, 30));
  // The first page's square must be gone; checking only the second one would also accept a panel
  // that shows both.
  EXPECT_FALSE(black(30, 30));
}

}  // namespace
