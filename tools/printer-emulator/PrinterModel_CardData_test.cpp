// What the printer keeps of a card's own data: a stripe read gives back the tracks encoded on
// that card (and on no other), and a retransfer printer files the panels it printed on its film
// under the side the film was transferred to.
#include <filesystem>

#include <gtest/gtest.h>

#include "PrinterModel.h"
#include "testsupport/TestRoot.h"

namespace {

using emulator::MagStripeReadAnswer;
using emulator::PrinterModel;

// Checks the stripe answer first as a plain function over written-out documents and then through a
// running model, and checks where film panels end up on disk. Expected answers are joined from
// head, tracks and tail, so a case gives only what lies between the root tags. The model tests set
// the action time to zero, start the model, open a job and then submit actions with rising ids,
// sending data after the action it belongs to.
constexpr char kHead[] = "<TOVLMagStripe:MagStripe xmlns:TOVLMagStripe=\"urn:tovl:magstripe:2010-01-19\">";
constexpr char kTail[] = "</TOVLMagStripe:MagStripe>";

TEST(PrinterModelCardData, AStripeReadAnswersTheTracksEncodedOnTheCard) {
  struct Case {
    const char* name;
    std::vector<std::string> encoded;
    std::string tracks;  // between the answer's root tags
  };
  // In ALaterEncodeReplacesItsTrack, track 1 goes from OLD to NEW while track 3 stays, because a
  // second document touches only the tracks it names.
  const Case cases[] = {
      {"NothingEncoded", {}, ""},
      {"TracksInNumberOrder",
       {"<magstripe><track number=\"2\"><base64Data>MjI=</base64Data></track>"
        "<track number=\"1\"><stringData>ALEX</stringData></track></magstripe>"},
       "<track number=\"1\"><stringData>ALEX</stringData></track>"
       "<track number=\"2\"><base64Data>MjI=</base64Data></track>"},
      {"ALaterEncodeReplacesItsTrack",
       {"<magstripe><track number=\"1\"><stringData>OLD</stringData></track>"
        "<track number=\"3\"><stringData>333</stringData></track></magstripe>",
        "<magstripe><track number=\"1\"><stringData>NEW</stringData></track></magstripe>"},
       "<track number=\"1\"><stringData>NEW</stringData></track><track "
       "number=\"3\"><stringData>333</stringData></track>"},
      {"MarkupInTheDataStaysEscaped",
       {"<magstripe><track number=\"1\"><stringData>A&amp;B&lt;C</stringData></track></magstripe>"},
       "<track number=\"1\"><stringData>A&amp;B&lt;C</stringData></track>"},
      {"NotWellFormedOrNoTrackNumberEncodesNothing",
       {"<magstripe><track number=\"1\">", "<magstripe><track><stringData>X</stringData></track></magstripe>",
        "<magstripe><track number=\"x1\"><stringData>X</stringData></track></magstripe>"},
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MagStripeReadAnswer(c.encoded), kHead + c.tracks + kTail) << c.name;
}

// Both cards belong to job 1, so the stripe has to be kept by card; keeping it by job would give
// CARD ONE to the second read too.
TEST(PrinterModelCardData, EachCardReadsItsOwnStripe) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 0;
  PrinterModel model(scenario, testsupport::MakeTempFolder("cards"));
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "", false, -1).kind, emulator::StartAnswer::Started);
  const std::string stripe = "<magstripe><track number=\"1\"><stringData>CARD ONE</stringData></track></magstripe>";
  ASSERT_TRUE(model.SubmitAction("tester", 1, 1, "Pick", {}, nullptr));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 2, "MagStripeEncode", {{"PageNumber", "1"}}, nullptr));
  // The last argument says that no more data follows, so the encode action need not wait for
  // another item.
  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 1, "application/vnd.tovl.magstripe+xml", stripe, {}, false));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 3, "MagStripeRead", {{"PageNumber", "1"}}, nullptr));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 4, "Eject", {}, nullptr));
  // The next card has nothing encoded.
  ASSERT_TRUE(model.SubmitAction("tester", 1, 5, "Pick", {}, nullptr));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 6, "MagStripeRead", {{"PageNumber", "1"}}, nullptr));
  // Data is fetched by the id of the read action: 3 for the first card, 6 for the second.
  const emulator::RetrievedData first = model.RetrieveData("tester", 1, 3);
  ASSERT_TRUE(first.success);
  EXPECT_EQ(first.data, std::string(kHead) + "<track number=\"1\"><stringData>CARD ONE</stringData></track>" + kTail);
  const emulator::RetrievedData second = model.RetrieveData("tester", 1, 6);
  ASSERT_TRUE(second.success);
  // A read of a stripe with nothing on it still succeeds and gives the root element without
  // tracks.
  EXPECT_EQ(second.data, std::string(kHead) + kTail);
}

// The print actions carry no page number here, so the side is known only when Retransfer names it.
TEST(PrinterModelCardData, FilmPanelsGoUnderTheSideTheyAreTransferredTo) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.actionMilliseconds = 0;
  const std::string folder = testsupport::MakeTempFolder("cards");
  PrinterModel model(scenario, folder);
  model.Start();
  ASSERT_EQ(model.StartJob("tester", 1, "", false, -1).kind, emulator::StartAnswer::Started);
  ASSERT_TRUE(model.SubmitAction("tester", 1, 1, "Pick", {}, nullptr));
  // The front's colour and primer on the film, transferred to page 1; then the back's black.
  ASSERT_TRUE(model.SubmitAction("tester", 1, 2, "CMYK", {}, nullptr));
  // The last argument promises a second item for the same action. That item finds the name
  // CMYK.png taken and is kept as CMYK-2.png.
  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 1, "image/png", "colour", {}, true));
  ASSERT_TRUE(model.SubmitData("tester", 1, 2, 2, "image/png", "black", {}, false));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 3, "Primer", {}, nullptr));
  ASSERT_TRUE(model.SubmitData("tester", 1, 3, 3, "image/png", "primer", {}, false));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 4, "Retransfer", {{"PageNumber", "1"}}, nullptr));
  ASSERT_TRUE(model.SubmitAction("tester", 1, 5, "Monochrome", {}, nullptr));
  ASSERT_TRUE(model.SubmitData("tester", 1, 5, 4, "image/png", "back black", {}, false));
  // Only Monochrome.png may move now; the three front panels already have a folder in their path.
  ASSERT_TRUE(model.SubmitAction("tester", 1, 6, "Retransfer", {{"PageNumber", "2"}}, nullptr));
  const std::filesystem::path card = std::filesystem::path(folder) / "card-0001";
  // The files are looked for without polling, so they must be in place once the last SubmitAction
  // has returned.
  for (const char* file : {"front/CMYK.png", "front/CMYK-2.png", "front/Primer.png", "back/Monochrome.png"})
    EXPECT_TRUE(std::filesystem::exists(card / file)) << file;
  // The panels must be moved, not copied: no file may remain beside the side folders.
  for (const char* file : {"CMYK.png", "Primer.png", "Monochrome.png"})
    EXPECT_FALSE(std::filesystem::exists(card / file)) << file;
}

}  // namespace
