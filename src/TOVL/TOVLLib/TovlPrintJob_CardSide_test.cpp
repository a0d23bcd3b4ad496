// Whole card sides against the printer emulator: the two step orders, the panels, the finishing
// steps, and where a refusal ends the side.
#include "TovlPrintJob.h"

#include <fstream>

#include <gtest/gtest.h>

#include "PrintJobPrinter_testhelper.h"
#include "common/files/ConfigFile.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"

using namespace printjobtest;

namespace {

// Sends whole card sides to an emulated printer and compares the recorded requests, so a changed
// order, parameter or "more" flag fails a test. A test starts a card with StartCard, fills panels
// from the payloads below, turns them into a record with MakeSide and passes it to PrintCardSide.
// Clear after StartCard drops the start requests; tests that leave it out compare the job from its
// start. The PrintEngineType2 option selects the extended sequence, and without it the standard
// one runs.
const std::string kColor = "colour-image-bytes";
const std::string kBlack = "black-image-bytes";
const std::string kGraphics = "graphics-image-bytes";
const std::string kPeel = "peel-off-image";
const std::string kTopcoat = "topcoat";
const std::string kCloak = "jpeg-bytes";
const std::string kFluorescent = "in-memory";
// Stands for a panel that is present but carries no data.
const std::string kEmpty;

const std::string kEnd = "EndJob 1234";

}  // namespace

TEST(TovlPrintJobCardSide, EmptySideSendsNothing) {
  // Runs once for each sequence, because both must let every step pass without a request when
  // there are no panels and no finishing values.
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"PrintEngineType2"}}) {
    TestPrinter p(options);
    ASSERT_EQ(0u, p.StartCard());
    p.Clear();
    std::vector<CardPanel> panels;
    EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
    EXPECT_TRUE(p.Requests().empty());
  }
}

// There is no Clear here, so the list covers the card from its start to EndJob. Colour and black
// each go as an action followed by their data, and both data items end with more=0 because each
// belongs to its own action.
TEST(TovlPrintJobCardSide, StandardColourAndBlackSide) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  std::vector<CardPanel> panels = {MakePanel(PanelColor, kColor), MakePanel(PanelMonochromeText, kBlack)};
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  EXPECT_EQ(0u, p.job->EndJob());
  EXPECT_EQ(Join(CardStart(), {"SubmitAction Color PageNumber=1 PrintColorResolution=300x300",
                               std::string("SubmitData image/png more=0 ") + kImage,
                               "SubmitAction Monochrome PageNumber=1 PrintMonoResolution=300x300",
                               std::string("SubmitData image/png more=0 ") + kTextImage, "SubmitAction Eject", kEnd}),
            p.Requests());
}

TEST(TovlPrintJobCardSide, TwoSidedCardNamesEachSide) {
  TestPrinter p;
  // The last argument is the eject page. It makes the exit carry UsePageNumber=True PageNumber=2,
  // while the page in the print actions comes from the panels themselves.
  ASSERT_EQ(0u, p.StartCard(1234, 0, 0, false, false, 2));
  std::vector<CardPanel> front = {MakePanel(PanelColor, kColor, 1)};
  std::vector<CardPanel> back = {MakePanel(PanelMonochromeText, kBlack, 2)};
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(front)));
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(back)));
  EXPECT_EQ(0u, p.job->EndJob());
  EXPECT_EQ(Join(CardStart(), {"SubmitAction Color PageNumber=1 PrintColorResolution=300x300",
                               std::string("SubmitData image/png more=0 ") + kImage,
                               "SubmitAction Monochrome PageNumber=2 PrintMonoResolution=300x300",
                               std::string("SubmitData image/png more=0 ") + kTextImage,
                               "SubmitAction Eject UsePageNumber=True PageNumber=2", kEnd}),
            p.Requests());
}

// The "more" flag must look ahead for panels with data, not just count them. The empty third panel
// sends nothing, so the graphics panel before it has to carry more=0; with more=1 there the data
// would never be closed.
TEST(TovlPrintJobCardSide, SeveralMonochromePanelsEndWithTheLastOneThatHasData) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  p.Clear();
  std::vector<CardPanel> panels = {MakePanel(PanelMonochromeText, kBlack),
                                   MakePanel(PanelMonochromeGraphics, kGraphics),
                                   MakePanel(PanelMonochromeGraphics, kEmpty)};
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Monochrome PageNumber=1 PrintMonoResolution=300x300",
                                      std::string("SubmitData image/png more=1 ") + kTextImage,
                                      std::string("SubmitData image/png more=0 ") + kImage}),
            p.Requests());
}

TEST(TovlPrintJobCardSide, RefusedColourEndsTheStandardSide) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  p.Clear();
  p.Model().RefuseAction("Color", 1);
  std::vector<CardPanel> panels = {MakePanel(PanelColor, kColor), MakePanel(PanelMonochromeText, kBlack),
                                   MakePanel(PanelTopcoat, kTopcoat)};
  CardSideJob side = MakeSide(panels);
  // A lamination is asked for as well, to show that the refusal skips the finishing steps along
  // with the black and topcoat panels. Not even the colour data follows the refused action.
  side.laminationL1 = 1;
  EXPECT_EQ(kTovlRefused, p.job->PrintCardSide(side));
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Color PageNumber=1 PrintColorResolution=300x300"}), p.Requests());
}

TEST(TovlPrintJobCardSide, EarlyUltravioletPassBeforeTheEmbosser) {
  TestPrinter p;
  // The third argument sets the ultraviolet mode, here 1. Together with the emboss panel it brings
  // the pass forward, between the black data and EmbCardData.
  ASSERT_EQ(0u, p.StartCard(1234, 0, 1));
  p.Clear();
  std::vector<CardPanel> panels = {MakePanel(PanelMonochromeText, kBlack), MakePanel(PanelEmboss, kEmboss)};
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  EXPECT_EQ(0u, p.job->EndJob());
  // The embosser took the card: no ultraviolet pass and no exit at the end.
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Monochrome PageNumber=1 PrintMonoResolution=300x300",
                                      std::string("SubmitData image/png more=0 ") + kTextImage,
                                      "SubmitAction UVCure PageNumber=1", "SubmitAction UVDebow PageNumber=2",
                                      "SubmitAction EmbCardData EmbossDataSource=NoTopCard",
                                      "SubmitData application/vnd.tovl.emboss+xml more=0", kEnd}),
            p.Requests());
}

// Mode 2 without an emboss panel leaves the pass to EndJob, which cures page 2, then page 1, and
// only then ejects the card.
TEST(TovlPrintJobCardSide, UltravioletPassAtTheEndRunsOnce) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard(1234, 0, 2));
  std::vector<CardPanel> panels = {MakePanel(PanelMonochromeText, kBlack)};
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  p.Clear();
  EXPECT_EQ(0u, p.job->EndJob());
  EXPECT_EQ((std::vector<std::string>{"SubmitAction UVCure PageNumber=2", "SubmitAction UVCure PageNumber=1",
                                      "SubmitAction Eject", kEnd}),
            p.Requests());
  p.Clear();
  // A second EndJob sends the exit again but neither the cure nor EndJob 1234, so the pass belongs
  // to the card and is not repeated.
  p.job->EndJob();
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Eject"}), p.Requests());
}

TEST(TovlPrintJobCardSide, FinishingStepsInTheirOrder) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard(1234, 0, 0, true));
  p.job->EnableBarcodeRead();
  p.Clear();
  std::vector<CardPanel> panels;
  CardSideJob side = MakeSide(panels);
  side.impressSide = 2;
  // Position 0 means no impression: only positions 3 and 1 are sent, in the order of the fields
  // and not sorted by value.
  side.impressPosition1 = 0;
  side.impressPosition2 = 3;
  side.impressPosition3 = 1;
  // The value selects a pattern of passes, not a page: 4 laminates page 1 twice. The barcode is
  // read after these passes and before station 1 starts.
  side.laminationL2 = 4;
  // At station 1 the value 3 laminates page 2 first and then page 1. Station 2 takes the same
  // value in the opposite order, as the table in FinishingValuesOutOfRange shows.
  side.laminationL1 = 3;
  side.laminatorDebowSide = 1;
  side.laminatorImpressSide = 2;
  EXPECT_EQ(0u, p.job->PrintCardSide(side));
  EXPECT_EQ(
      (std::vector<std::string>{"SubmitAction Impress PageNumber=2 ImpressPosition=3",
                                "SubmitAction Impress PageNumber=2 ImpressPosition=1",
                                "SubmitAction LaminateL2 PageNumber=1", "SubmitAction LaminateL2 PageNumber=1",
                                "SubmitAction LaminatorReadBarCode", "SubmitAction LaminateL1 PageNumber=2",
                                "SubmitAction LaminateL1 PageNumber=1", "SubmitAction LaminatorDebow PageNumber=1",
                                "SubmitAction LaminatorImpress PageNumber=2 UsePageNumber=True"}),
      p.Requests());
}

TEST(TovlPrintJobCardSide, FinishingValuesOutOfRange) {
  struct Case {
    int l1, l2, impressSide, laminatorImpressSide;
    std::uint32_t result;
    std::vector<std::string> expected;
  };
  // An unknown lamination or impress side is passed over with result 0, so the side still
  // succeeds. An unknown laminator impress side is an error instead, returned without a request.
  const Case cases[] = {
      {5, 0, 0, 0, 0, {}},  // no such lamination: nothing sent
      {0, 3, 0, 0, 0, {"SubmitAction LaminateL2 PageNumber=1", "SubmitAction LaminateL2 PageNumber=2"}},
      {0, 0, 3, 0, 0, {}},                        // impress side 3: no impress
      {0, 0, 0, 3, kTovlArgumentOutOfRange, {}},  // laminator impress side 3: refused locally
  };
  for (const Case& c : cases) {
    TestPrinter p;
    ASSERT_EQ(0u, p.StartCard());
    p.Clear();
    std::vector<CardPanel> panels;
    CardSideJob side = MakeSide(panels);
    side.laminationL1 = c.l1;
    side.laminationL2 = c.l2;
    side.impressSide = c.impressSide;
    // Set in every case, so that a missing Impress request shows the impress side to be what
    // decides: sides 0 and 3 send nothing although a position is given.
    side.impressPosition1 = 1;
    side.laminatorImpressSide = c.laminatorImpressSide;
    EXPECT_EQ(c.result, p.job->PrintCardSide(side));
    EXPECT_EQ(c.expected, p.Requests());
  }
}

// Colour and black share one CMYK action here, so the colour data has more=1 and the black data
// closes it with more=0. The peel-off panel follows as its own action. Because the Color step has
// printed, the single front pass then gives one Retransfer and one Debow, before the emboss data
// and the lamination.
TEST(TovlPrintJobCardSide, ExtendedColourBlackAndRetransfer) {
  TestPrinter p({"PrintEngineType2"});
  ASSERT_EQ(0u, p.StartCard(1234, 5));
  p.Clear();
  std::vector<CardPanel> panels = {MakePanel(PanelColor, kColor), MakePanel(PanelMonochromeText, kBlack),
                                   MakePanel(PanelPeelOff, kPeel), MakePanel(PanelEmboss, kEmboss)};
  CardSideJob side = MakeSide(panels);
  side.securePrinting = 1;
  side.retransferPassesFront = 1;
  side.laminationL2 = 1;
  EXPECT_EQ(0u, p.job->PrintCardSide(side));
  EXPECT_EQ((std::vector<std::string>{
                "SubmitAction CMYK SecurePrinting4=SinglePanel ObscurationImageID4=ObscurationImageMonochrome1 "
                "WorkFlow=AdobeRGBWorkFlow",
                std::string("SubmitData image/png more=1 ") + kImage,
                std::string("SubmitData image/png more=0 ") + kImage, "SubmitAction PeelOff",
                std::string("SubmitData image/png more=0 ") + kImage, "SubmitAction Retransfer PageNumber=1",
                "SubmitAction Debow PageNumber=1", "SubmitAction EmbCardData EmbossDataSource=NoTopCard",
                "SubmitData application/vnd.tovl.emboss+xml more=0", "SubmitAction LaminateL2 PageNumber=1"}),
            p.Requests());
}

TEST(TovlPrintJobCardSide, ExtendedSingleKindSides) {
  struct Case {
    std::vector<CardPanel> panels;
    std::int32_t colorMode;
    std::vector<std::string> expected;
  };
  // The panels choose the action: colour alone gives CMY, colour with black gives CMYK, black
  // alone gives Monochrome. The colour mode only chooses the WorkFlow parameter of the colour
  // actions. The black panel of side 2 goes without a PageNumber, unlike in the standard sequence.
  const Case cases[] = {
      {{MakePanel(PanelColor, kColor)},
       5,
       {"SubmitAction CMY WorkFlow=adobeRBGWorkFlow", std::string("SubmitData image/png more=0 ") + kImage}},
      {{MakePanel(PanelColor, kColor)},
       2,
       {"SubmitAction CMY WorkFlow=VividWorkFlow", std::string("SubmitData image/png more=0 ") + kImage}},
      {{MakePanel(PanelMonochromeText, kBlack, 2)},
       0,
       {"SubmitAction Monochrome", std::string("SubmitData image/png more=0 ") + kTextImage}},
      // A colour card whose black is graphics: the black still ends the data.
      {{MakePanel(PanelColor, kColor), MakePanel(PanelMonochromeGraphics, kGraphics)},
       1,
       {"SubmitAction CMYK WorkFlow=ICCWorkFlow", std::string("SubmitData image/png more=1 ") + kImage,
        std::string("SubmitData image/png more=0 ") + kImage}},
  };
  for (const Case& c : cases) {
    TestPrinter p({"PrintEngineType2"});
    ASSERT_EQ(0u, p.StartCard(1234, c.colorMode));
    p.Clear();
    std::vector<CardPanel> panels = c.panels;
    EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
    EXPECT_EQ(c.expected, p.Requests());
  }
}

TEST(TovlPrintJobCardSide, ImageOriginFromTheDefaultAndTheOffsetsFile) {
  const std::u16string file = GetConfigFilePath(CONFIG_FILE_IMAGE_ORIGIN_OFFSET);
  const std::string mapped = win32::MapPath(file);
  // The folder must exist before the offsets file can be written into it, and the mapped path uses
  // forward slashes, so the part before the last one is the folder.
  ASSERT_TRUE(win32::CreateFolders(mapped.substr(0, mapped.rfind('/'))));
  struct Case {
    bool withFile, defaultOrigin;
    std::string parameters;
  };
  // The order matters: nothing removes the offsets file between cases, so those without it have to
  // run first. The offsets are added to the default origin, 37 + 3 = 40 and 34 + (-2) = 32, or
  // stand alone as 3 and -2 when no default is wanted. With neither, the data names XOrigin and
  // YOrigin instead of the pixel parameters.
  const Case cases[] = {
      {false, false, "Orientation=Portrait ImageContent=Graphics XOrigin=0 YOrigin=0"},
      {false, true, "Orientation=Portrait ImageContent=Graphics XOriginPixel=37.000000 YOriginPixel=34.000000"},
      {true, true, "Orientation=Portrait ImageContent=Graphics XOriginPixel=40.000000 YOriginPixel=32.000000"},
      {true, false, "Orientation=Portrait ImageContent=Graphics XOriginPixel=3.000000 YOriginPixel=-2.000000"},
  };
  for (const Case& c : cases) {
    if (c.withFile) {
      WriteIniString(file, u"ImageOriginOffset", u"XOriginPixelOffset", u"3");
      WriteIniString(file, u"ImageOriginOffset", u"YOriginPixelOffSet", u"-2");
    }
    TestPrinter p({"PrintEngineType2"});
    ASSERT_EQ(0u, p.StartCard());
    p.Clear();
    std::vector<CardPanel> panels = {MakePanel(PanelColor, kColor)};
    CardSideJob side = MakeSide(panels);
    side.sendImageOrigin = true;
    side.defaultImageOrigin = c.defaultOrigin;
    EXPECT_EQ(0u, p.job->PrintCardSide(side));
    EXPECT_EQ((std::vector<std::string>{"SubmitAction CMY", "SubmitData image/png more=0 " + c.parameters}),
              p.Requests());
  }
}

// The cloak panel borrows the Monochrome action, but its data is image/JPEG and has none of the
// orientation or content parameters of the PNG panels. One action in the list also shows that the
// Monochrome step itself passes over a cloak panel.
TEST(TovlPrintJobCardSide, CloakPanelGoesAsJpegWithoutParameters) {
  TestPrinter p;
  ASSERT_EQ(0u, p.StartCard());
  p.Clear();
  std::vector<CardPanel> panels = {MakePanel(PanelCloak, kCloak)};
  EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
  EXPECT_EQ((std::vector<std::string>{"SubmitAction Monochrome PageNumber=1 PrintMonoResolution=300x300",
                                      "SubmitData image/JPEG more=0"}),
            p.Requests());
}

TEST(TovlPrintJobCardSide, RetransferOnlyForTheSideThatAsksForIt) {
  TestPrinter p({"PrintEngineType2"});
  ASSERT_EQ(0u, p.StartCard());
  p.Clear();
  std::vector<CardPanel> panels = {MakePanel(PanelColor, kColor, 2), MakePanel(PanelPeelOff, kPeel, 2)};
  CardSideJob side = MakeSide(panels);
  // The passes are set for the front while the panels belong to side 2, so no Retransfer may
  // follow even though colour was printed. The peel-off panel of side 2 sends nothing either.
  side.retransferPassesFront = 2;
  EXPECT_EQ(0u, p.job->PrintCardSide(side));
  EXPECT_EQ((std::vector<std::string>{"SubmitAction CMY", std::string("SubmitData image/png more=0 ") + kImage}),
            p.Requests());
}

TEST(TovlPrintJobCardSide, FluorescentPanelFromItsFile) {
  const std::string folder = testsupport::MakeTempFolder();
  const std::string file = folder + "/uv.png";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'u');
  const std::string missing = folder + "/missing.png";
  // The same panel is sent once with a readable file and once with a path that does not exist; the
  // in-memory data is present both times.
  for (const std::string* path : {&file, &missing}) {
    TestPrinter p;
    ASSERT_EQ(0u, p.StartCard());
    p.Clear();
    std::vector<CardPanel> panels = {MakePanel(PanelFluorescent, kFluorescent)};
    panels[0].filePath = path->c_str();
    if (path == &file) {
      EXPECT_EQ(0u, p.job->PrintCardSide(MakeSide(panels)));
      EXPECT_EQ((std::vector<std::string>{"SubmitAction Fluorescent PageNumber=1",
                                          std::string("SubmitData image/png more=0 ") + kImage}),
                p.Requests());
      // The size tells the two sources apart: the file holds 1000 bytes, the in-memory string only
      // 9. A panel with a file path must therefore send the file.
      EXPECT_EQ(1000u, p.printer.Log().Entries().back().attachments.at(0).second);
    } else {
      // An unreadable file sends nothing rather than an item of unknown content.
      EXPECT_EQ(kTovlLocalFailure, p.job->PrintCardSide(MakeSide(panels)));
      // Not even the Fluorescent action may be sent, so the file has to be read before the action
      // goes out. The in-memory data is no fallback.
      EXPECT_TRUE(p.Requests().empty());
    }
  }
}
