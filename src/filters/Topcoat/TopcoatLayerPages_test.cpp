// The layer pages: their markup byte for byte, and the builders over a recording consumer: part
// names, tickets, sizes, custom bitmaps and the fallbacks when a bitmap cannot be used.
#include "TopcoatLayerPages.h"

#include <gtest/gtest.h>

#include "CustomTopcoatBitmap.h"
#include "TopcoatMasks.h"
#include "Topcoat_testhelper.h"
#include "com/Stream.h"
#include "filters/common/AreaEscapeRecords.h"
#include "imaging/wincodec.h"
#include "xps/PropertyBag.h"

namespace {

using namespace topcoattest;

// %W and %H are markers that Head fills in. The Canvas opened here is closed by kPageTail, so an
// expected page is Head, then its content, then kPageTail.
const std::string kPageHead =
    "<FixedPage Width=\"%W\" Height=\"%H\" xml:lang=\"und\" "
    "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><Canvas>";
const std::string kPageTail = "</Canvas></FixedPage>";

// Works on a copy, so kPageHead keeps its markers for the next call. Each marker occurs once,
// which is why replacing the first find is enough.
std::string Head(const std::string& w, const std::string& h) {
  std::string head = kPageHead;
  head.replace(head.find("%W"), 2, w);
  head.replace(head.find("%H"), 2, h);
  return head;
}
// a is the extent along x and b along y. The blank after Z belongs to the expected text, since the
// pages are compared byte for byte.
std::string Rect(const std::string& a, const std::string& b, const std::string& colour) {
  return "<Path Data=\"M 0,0 L " + a + ",0 L " + a + "," + b + " L 0," + b +
         " Z \"><Path.Fill><SolidColorBrush Color=\"" + colour + "\"/></Path.Fill></Path>";
}
// Values are m11,m12,m21,m22,x,y, so a point (x,y) lands on (x*m11 + y*m21 + dx, x*m12 + y*m22 +
// dy). With "0,-1,1,0,0,204.160004" the upright card's corner (0,0) goes to (0,204.16) and
// (204.16,324.16) goes to (324.16,0): the turned card exactly fills the landscape page.
std::string Matrix(const std::string& values) {
  return "<Canvas.RenderTransform><MatrixTransform Matrix=\"" + values + "\"/></Canvas.RenderTransform>";
}
// The landscape page size as text. Portrait expectations swap the two, and the upright card
// rectangle is Rect(kH, kW, ...) on both orientations.
const std::string kW = "324.160004", kH = "204.160004";
const std::string kBlack = "#FF000000", kWhite = "#FFFFFFFF";

// Calls the markup functions directly, without COM objects. duplexType 2 stands for a back side:
// it adds a half turn on a portrait page but leaves the landscape matrix as it is on the front.
// The area and plain pages have no transform, so their rectangle follows the page's own width and
// height.
TEST(LayerMarkup, PagesByteForByte) {
  const std::string fullCard = Narrow(FullCardTopcoatPath);
  const FixedPageSize landscape{u"324.160004", u"204.160004"}, portrait{u"204.160004", u"324.160004"};
  const struct {
    const char* what;
    std::u16string markup;
    std::string expected;
  } cases[] = {
      {"front landscape topcoat, All", MaskedLayerPageMarkup(FullCardTopcoatPath, false, landscape, 0, true),
       Head(kW, kH) + Matrix("0,-1,1,0,0," + kH) + Rect(kH, kW, kBlack) + fullCard + kPageTail},
      {"back landscape", MaskedLayerPageMarkup(u"", false, landscape, 2, true),
       Head(kW, kH) + Matrix("0,-1,1,0,0," + kH) + Rect(kH, kW, kBlack) + kPageTail},
      {"back portrait: half turn", MaskedLayerPageMarkup(u"<M/>", true, portrait, 2, false),
       Head(kH, kW) + Matrix("-1,0,0,-1," + kH + "," + kW) + Rect(kH, kW, kWhite) + "<M/>" + kPageTail},
      {"front portrait: upright", MaskedLayerPageMarkup(u"<M/>", true, portrait, 1, true),
       Head(kH, kW) + Matrix("1,0,0,1,0,0") + Rect(kH, kW, kBlack) + "<M/>" + kPageTail},
      {"areas on white", AreaLayerPageMarkup(u"<A/>", landscape, kLayerWhite),
       Head(kW, kH) + Rect(kW, kH, kWhite) + "<A/>" + kPageTail},
      {"areas on black", AreaLayerPageMarkup(u"<A/>", portrait, kLayerBlack),
       Head(kH, kW) + Rect(kH, kW, kBlack) + "<A/>" + kPageTail},
      {"plain", PlainLayerPageMarkup(landscape), Head(kW, kH) + Rect(kW, kH, kBlack) + kPageTail},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(c.markup), c.expected) << c.what;
  // The sizes are compared as text because that text goes into the markup unchanged. "215.039993"
  // is what the single-precision value nearest to 215.04 prints with six decimals.
  const FixedPageSize retransfer = RetransferLayerPageSize(false), turned = RetransferLayerPageSize(true);
  EXPECT_EQ(retransfer.width, u"336.000000");
  EXPECT_EQ(retransfer.height, u"215.039993");
  EXPECT_EQ(turned.width, u"215.039993");
  EXPECT_EQ(turned.height, u"336.000000");
}

// The size is landscape and reappears in the topcoat and erase pages. The language "en" and the
// path do not: the expected pages say "und" and hold no source content.
const std::string kSourceMarkup =
    "<FixedPage Width=\"324.160004\" Height=\"204.160004\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xml:lang=\"en\"><Path Data=\"M 0,0 L 1,0 1,1 z\" Fill=\"#FF000000\"/></FixedPage>";
const std::string kTicket =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "version=\"1\"/>";

// Each test starts with an empty property bag, a recording consumer and a context for job 9. Build
// reads context_, while JobError reads bag_, so a test that replaces bag_ must also set
// context_.bag or the two look at different bags.
class LayerBuilders : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // Attach takes over the reference that comes with the new object; assigning the raw pointer
    // would add a second one and leak the bag.
    bag_.Attach(xps::CreatePropertyBag());
    consumer_.Attach(new RecordingConsumer());
    context_.bag = bag_;
    // The same id is written into the escape records below and read back by JobError. With another
    // id the builders would find neither areas nor flag.
    context_.jobId = 9;
    // Starts without bitmap files, so one written by an earlier test cannot be picked up here.
    RemoveMachineFolder("c:/CardPrinter");
  }

  // The default name carries document 3, page 7 and key 0012. The first two return in the layer
  // page's name, while the key comes from Build's own argument.
  CComPtr<IFixedPage> Source(bool ticket = true, const std::string& markup = kSourceMarkup,
                             const std::u16string& name = u"/Documents/3/Pages/7.Color.0012.fpage") {
    // Stays null when ticket is false, which makes a source page without a print ticket.
    CComPtr<IPartPrintTicket> part;
    if (ticket) {
      CComPtr<IUnknown> unknown;
      // The part is created as a plain IUnknown and then asked for its ticket interface. Both
      // pointers hold their own reference, so the part lives on when unknown goes out of scope.
      unknown.Attach(xps::CreatePart(xps::PartKind::PrintTicket, u"/Documents/3/Metadata/Page7_PT.xml",
                                     "application/vnd.ms-printing.printticket+xml",
                                     xps::PartContent::FromBytes(kTicket)));
      unknown.QueryInterface(&part);
    }
    CComPtr<IFixedPage> page;
    page.Attach(xps::CreateFixedPage(name, xps::PartContent::FromBytes(markup), part, {}));
    return page;
  }

  // Builds the kind's page from a source page; the page's content, or "<failed ...>".
  std::string Build(LayerKind kind, IFixedPage* source, LONG key = 12, IFixedPage** out = nullptr) {
    CComPtr<IFixedPage> page;
    const HRESULT hr = BuildLayerPage(kind, context_, source, consumer_, key, &page);
    // A failure becomes text, so one string comparison covers success and error alike. The HRESULT
    // is written as an unsigned decimal: E_INVALIDARG, 0x80070057, gives "<failed 2147942487>".
    // *out is left untouched in that case.
    if (FAILED(hr)) return "<failed " + std::to_string(static_cast<unsigned>(hr)) + ">";
    const std::string bytes = PartBytes(page);
    // Hands the page's reference to the caller. The bytes are read before this because Detach
    // leaves page null.
    if (out) *out = page.Detach();
    return bytes;
  }

  // Wraps the bag anew on each call, so it follows bag_ when a test swaps it.
  bool JobError() { return PipelinePropertyBagKeys(bag_).GetJobError(9); }

  CComPtr<IPrintPipelinePropertyBag> bag_;
  CComPtr<RecordingConsumer> consumer_;
  LayerContext context_;
};

// Topcoat and erase pages share the word "Topcoat" in their names. The key is padded to four
// digits but not cut: 3 becomes 0003 and 10000 keeps its five digits.
TEST_F(LayerBuilders, PagesAreNamedAfterTheSourceAndTakeItsTicket) {
  const struct {
    LayerKind kind;
    LONG key;
    const char* name;
  } cases[] = {
      {TopcoatLayer, 12, "/Documents/3/Pages/7.Topcoat.0012.fpage"},
      {EraseLayer, 3, "/Documents/3/Pages/7.Topcoat.0003.fpage"},
      {InhibitorLayer, 12, "/Documents/3/Pages/7.Inhibitor.0012.fpage"},
      {PrimerLayer, 10000, "/Documents/3/Pages/7.Primer.10000.fpage"},
  };
  for (const auto& c : cases) {
    CComPtr<IFixedPage> page;
    Build(c.kind, Source(), c.key, &page);
    // Ends the test on a null page, since the lines below dereference it.
    ASSERT_TRUE(page) << c.name;
    EXPECT_EQ(PartName(page), c.name);
    CComPtr<IPartPrintTicket> ticket;
    EXPECT_EQ(page->GetPrintTicket(&ticket), S_OK) << c.name;
    EXPECT_EQ(PartBytes(ticket), kTicket) << c.name;
  }
  // A source page without a ticket still gets its layer page, without one.
  CComPtr<IFixedPage> page;
  // Another document, page and word show that the name is derived from the source: "2.K.0001"
  // becomes "2.Topcoat.0001".
  Build(TopcoatLayer, Source(false, kSourceMarkup, u"/Documents/1/Pages/2.K.0001.fpage"), 1, &page);
  ASSERT_TRUE(page);
  EXPECT_EQ(PartName(page), "/Documents/1/Pages/2.Topcoat.0001.fpage");
  CComPtr<IPartPrintTicket> none;
  // Either a failure code or a null ticket counts as having none.
  EXPECT_TRUE(FAILED(page->GetPrintTicket(&none)) || !none);
}

TEST_F(LayerBuilders, ANameTheDocumentHoldsAlreadyGivesTheNextFreeOne) {
  // A document whose pages were named as layer pages before it was printed.
  consumer_->taken = {u"/Documents/3/Pages/7.Topcoat.0012.fpage", u"/Documents/3/Pages/7_1.Topcoat.0012.fpage"};
  CComPtr<IFixedPage> page;
  Build(TopcoatLayer, Source(), 12, &page);
  ASSERT_TRUE(page);
  // The number is added to the page part, before the word. 7 and 7_1 are taken, so 7_2 is
  // expected.
  EXPECT_EQ(PartName(page), "/Documents/3/Pages/7_2.Topcoat.0012.fpage");
  // Once every other name is in use too, the page is refused.
  for (int n = 1; n <= 99; ++n)
    consumer_->taken.insert(u"/Documents/3/Pages/7_" + win32::Utf8ToUtf16(std::to_string(n)) + u".Primer.0012.fpage");
  // Together with 7_1 to 7_99 this uses up all hundred names, the plain one included.
  consumer_->taken.insert(u"/Documents/3/Pages/7.Primer.0012.fpage");
  EXPECT_EQ(Build(PrimerLayer, Source(), 12), "<failed " + std::to_string(static_cast<unsigned>(E_INVALIDARG)) + ">");
}

// No escape records are written here, so the masks follow from the features alone. Topcoat and
// erase pages take the source's size, inhibitor and primer pages the fixed retransfer size.
TEST_F(LayerBuilders, PageMarkupOfEachKind) {
  // Mode 1 with exception 0 selects the white band from x 136 to 191.5.
  const std::string iso3 = Narrow(TopcoatMask(1, 0));
  const std::string landscapeTurn = Matrix("0,-1,1,0,0," + kH) + Rect(kH, kW, kBlack);
  const std::string rW = "336.000000", rH = "215.039993";
  const struct {
    const char* what;
    LayerKind kind;
    // Fields a row does not name keep their defaults. On a back (duplexType 2) the back options
    // count: the second row sets the front to 1 and the back to 0, and gets the full card.
    CardSurfaceFeatures features;
    // These choose among the bands. Option 2 with dtc set gives the inhibitor band from 156.89 to
    // 175.66. A primer back set to Except draws its stroked band when an inhibitor panel is
    // present, otherwise it is a plain black page.
    bool pi, ki, dtc;
    std::string expected;
  } cases[] = {
      {"topcoat except ISO 3 on the front",
       TopcoatLayer,
       {.frontPrintAndTopcoat = 1},
       false,
       false,
       false,
       Head(kW, kH) + landscapeTurn + iso3 + kPageTail},
      {"the back's options on a back",
       TopcoatLayer,
       {.duplexType = 2, .frontPrintAndTopcoat = 1, .backPrintAndTopcoat = 0},
       false,
       false,
       false,
       Head(kW, kH) + landscapeTurn + Narrow(FullCardTopcoatPath) + kPageTail},
      {"erase All",
       EraseLayer,
       {},
       false,
       false,
       false,
       Head(kW, kH) + landscapeTurn + Narrow(FullCardTopcoatPath) + kPageTail},
      {"inhibitor without areas: white page, the band",
       InhibitorLayer,
       {.duplexType = 2, .backRetransferInhibitPrint = 2},
       false,
       true,
       true,
       Head(rW, rH) + Matrix("0,-1,1,0,0," + rH) + Rect(rH, rW, kWhite) + Narrow(InhibitorMask(2, true)) + kPageTail},
      {"inhibitor portrait back",
       InhibitorLayer,
       {.duplexType = 2, .orientation = 1},
       false,
       true,
       false,
       Head(rH, rW) + Matrix("-1,0,0,-1," + rH + "," + rW) + Rect(rH, rW, kWhite) + Narrow(InhibitorMask(0, false)) +
           kPageTail},
      {"primer front All: plain",
       PrimerLayer,
       {},
       false,
       false,
       false,
       Head(rW, rH) + Rect(rW, rH, kBlack) + kPageTail},
      {"primer front Except: the contact area",
       PrimerLayer,
       {.frontRetransferPrint = 1},
       false,
       false,
       true,
       Head(rW, rH) + Matrix("0,-1,1,0,0," + rH) + Rect(rH, rW, kBlack) + Narrow(SmartCardContactMask(0, true)) +
           kPageTail},
      {"primer back Except with Pi: the stroked band",
       PrimerLayer,
       {.duplexType = 2, .backRetransferInhibitPrint = 1, .backRetransferPrint = 1},
       true,
       false,
       false,
       Head(rW, rH) + Matrix("0,-1,1,0,0," + rH) + Rect(rH, rW, kBlack) +
           Narrow(StrokedStripeMask(1, false, 2, u"#FFFFFFFF")) + kPageTail},
      {"primer back Except without inhibitor panels: plain",
       PrimerLayer,
       {.duplexType = 2, .backRetransferPrint = 1},
       false,
       false,
       false,
       Head(rW, rH) + Rect(rW, rH, kBlack) + kPageTail},
      {"primer back All: plain",
       PrimerLayer,
       {.duplexType = 2},
       false,
       true,
       false,
       Head(rW, rH) + Rect(rW, rH, kBlack) + kPageTail},
  };
  for (const auto& c : cases) {
    // Every context field a row varies is set again, so nothing carries over from the row before.
    context_.features = c.features;
    context_.sidePi = c.pi;
    context_.sideKi = c.ki;
    context_.dtcPageSize = c.dtc;
    EXPECT_EQ(Build(c.kind, Source()), c.expected) << c.what;
  }
  // One check after the loop covers all rows, because they share a bag. Choosing a standard mask
  // must not raise the job error.
  EXPECT_FALSE(JobError());
}

// Areas are in page coordinates, so these pages have no transform and their rectangle is width by
// height, not the upright card.
TEST_F(LayerBuilders, AreaEscapesOfThePageTakeThePlaceOfTheMasks) {
  const AreaList one = {{5, 10, 20, 8, 0}};
  // Each blocking path is followed by a line feed; the topcoat area paths are not. Thickness is 0
  // for the inhibitor's black areas and 2 for the primer's white ones. Note that ToPathMarkup
  // takes the colour before the thickness.
  const auto blockingPaths = [&](int thickness, const std::u16string& colour) {
    return Narrow(BlockingEscapesRecord::ToPathMarkup(one[0], colour, thickness)) + "\n";
  };
  const std::string rW = "336.000000", rH = "215.039993";
  const struct {
    const char* what;
    const char16_t* topcoatCode;  // null: a blocking area
    LayerKind kind;
    CardSurfaceFeatures features;
    // On a primer back this decides whether the areas are used at all; a primer front uses them
    // without an inhibitor panel.
    bool pi;
    std::string expected;
  } cases[] = {
      {"added topcoat areas on white",
       kTopcoatApplyCode,
       TopcoatLayer,
       {.frontCustomTopcoatBitmap = 0},
       false,
       Head(kW, kH) + Rect(kW, kH, kWhite) + Narrow(TopcoatEscapesRecord::ToPathMarkup(one[0], kTopcoatApplyCode)) +
           kPageTail},
      {"removal areas on black",
       kTopcoatRemoveCode,
       EraseLayer,
       {},
       false,
       Head(kW, kH) + Rect(kW, kH, kBlack) + Narrow(TopcoatEscapesRecord::ToPathMarkup(one[0], kTopcoatRemoveCode)) +
           kPageTail},
      {"inhibitor: black areas on white",
       nullptr,
       InhibitorLayer,
       {.duplexType = 2},
       true,
       Head(rW, rH) + Rect(rW, rH, kWhite) + blockingPaths(0, u"#FF000000") + kPageTail},
      {"primer: white areas on black",
       nullptr,
       PrimerLayer,
       {.duplexType = 2},
       true,
       Head(rW, rH) + Rect(rW, rH, kBlack) + blockingPaths(2, u"#FFFFFFFF") + kPageTail},
      {"primer back without inhibitor panels ignores the areas",
       nullptr,
       PrimerLayer,
       {.duplexType = 2},
       false,
       Head(rW, rH) + Rect(rW, rH, kBlack) + kPageTail},
      {"primer front with the areas",
       nullptr,
       PrimerLayer,
       {.duplexType = 1},
       false,
       Head(rW, rH) + Rect(rW, rH, kBlack) + blockingPaths(2, u"#FFFFFFFF") + kPageTail},
  };
  for (const auto& c : cases) {
    // The records live in the bag under job 9 and key 12, the same for all rows. With the old bag,
    // areas of an earlier row would still be found.
    bag_.Release();
    bag_.Attach(xps::CreatePropertyBag());
    context_.bag = bag_;
    if (c.topcoatCode)
      TopcoatEscapesRecord(bag_).Write(9, 12, c.topcoatCode, one);
    else
      BlockingEscapesRecord(bag_).Write(9, 12, one, 0, true);
    context_.features = c.features;
    context_.sidePi = c.pi;
    // Key 12 has to match the one the records were written under, or the page would have no areas.
    EXPECT_EQ(Build(c.kind, Source(), 12), c.expected) << c.what;
  }
}

// The size texts end up inside attributes. From "100abc" the leading number is kept and written
// anew as "100.000000"; a height with no number in it, here quote and bracket characters, gives
// way to the standard 204.160004.
TEST_F(LayerBuilders, SizeTextsOfTheSourceAreCheckedBeforeTheyGoIntoMarkup) {
  context_.features.frontPrintAndTopcoat = 2;  // no mask
  const std::string odd =
      "<FixedPage Width=\"100abc\" Height=\"&quot;/&gt;&lt;x\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>";
  EXPECT_EQ(Build(TopcoatLayer, Source(true, odd)),
            Head("100.000000", kH) + Matrix("0,-1,1,0,0," + kH) + Rect(kH, "100.000000", kBlack) + kPageTail);
  // With no Height attribute at all the build is expected to fail instead of falling back to a
  // standard size.
  EXPECT_EQ(Build(TopcoatLayer, Source(true, "<FixedPage Width=\"1\"/>"), 13),
            "<failed " + std::to_string(static_cast<unsigned>(E_FAIL)) + ">");
}

TEST_F(LayerBuilders, EraseOnABackSideIsRefused) {
  context_.features.duplexType = 2;
  EXPECT_EQ(Build(EraseLayer, Source()), "<failed " + std::to_string(static_cast<unsigned>(E_INVALIDARG)) + ">");
  // The refusal comes before any part is requested from the consumer, so nothing half made is left
  // in the document.
  EXPECT_TRUE(consumer_->names.empty());
}

// Three kinds of pixel: dark on every third diagonal, red left of x = 4, light elsewhere. Pixel
// (3,0) is dark, (1,0) red and (4,0) light, so only the last turns white in one bit. Red tests the
// gray conversion, as one of its channels is at full value.
unsigned Reddish(int x, int y) { return (x + y) % 3 == 0 ? 0x202020 : (x < 4 ? 0xFF0000 : 0xF0F0F0); }

// The number of an image part name "/customTopcoatBitamp_dddd.png".
int ImageNumber(const std::u16string& name) { return std::stoi(Narrow(name.substr(21, 4))); }

TEST_F(LayerBuilders, CustomBitmapBecomesAOneBitImagePartOfThePage) {
  WriteMachineFile("c:/CardPrinter/CRDLandTopcoatFront.bmp", BmpFile(10, 6, Reddish));
  // Selects the custom bitmap; the landscape front file written above is the one expected to be
  // used.
  context_.features.frontCustomTopcoatBitmap = 1;
  CComPtr<IFixedPage> page;
  const std::string markup = Build(TopcoatLayer, Source(), 12, &page);
  ASSERT_EQ(consumer_->images.size(), 1u) << markup;
  const std::u16string imageName = consumer_->images.begin()->first;
  EXPECT_EQ(Narrow(imageName.substr(0, 21)), "/customTopcoatBitamp_");
  // The viewbox is 1013 by 638 although the file has 10 by 6 pixels, so it comes from the card
  // side and not from the bitmap. The path covers the whole page with neither transform nor
  // background rectangle.
  EXPECT_EQ(markup, Head(kW, kH) + "<Path Data=\"M 0,0 L " + kW + ",0 " + kW + "," + kH + " 0," + kH +
                        " z\"><Path.Fill><ImageBrush ImageSource=\"" + Narrow(imageName) +
                        "\" Viewbox=\"0,0,1013,638\" TileMode=\"None\" ViewboxUnits=\"Absolute\" "
                        "ViewportUnits=\"Absolute\" Viewport=\"0,0,1013,638\"/></Path.Fill></Path>" +
                        kPageTail);
  CComPtr<IUnknown> attached;
  // The image must also be attached to the page, otherwise the brush would name a part the page
  // does not refer to.
  EXPECT_EQ(page->GetPagePart(imageName.c_str(), &attached), S_OK);
  CComPtr<IPartImage> image;
  consumer_->images.begin()->second.QueryInterface(&image);
  CComBSTR type;
  ASSERT_EQ(image->GetImageProperties(&type), S_OK);
  EXPECT_EQ(Narrow(type.m_str), "image/png");

  // The PNG: one bit per pixel, the black-and-white palette, the file's resolution; a pixel is
  // black when its gray value is below 128.
  const std::string png = PartBytes(image);
  CComPtr<IWICImagingFactory> factory;
  ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  stream->Write(png.data(), static_cast<ULONG>(png.size()), nullptr);
  CComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder), S_OK);
  CComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  WICPixelFormatGUID format{};
  frame->GetPixelFormat(&format);
  EXPECT_TRUE(format == GUID_WICPixelFormat1bppIndexed);
  CComPtr<IWICPalette> palette;
  factory->CreatePalette(&palette);
  ASSERT_EQ(frame->CopyPalette(palette), S_OK);
  // Room for four colours, so a palette larger than the expected two would show in count.
  WICColor colours[4] = {};
  UINT count = 0;
  palette->GetColors(4, colours, &count);
  ASSERT_EQ(count, 2u);
  // Index 0 is black and 1 is white, which is why a set bit is read as white below.
  EXPECT_EQ(colours[0], 0xFF000000u);
  EXPECT_EQ(colours[1], 0xFFFFFFFFu);
  double dpiX = 0, dpiY = 0;
  frame->GetResolution(&dpiX, &dpiY);
  EXPECT_EQ(dpiX, 300.0);
  EXPECT_EQ(dpiY, 300.0);
  UINT w = 0, h = 0;
  frame->GetSize(&w, &h);
  ASSERT_EQ(w, 10u);
  ASSERT_EQ(h, 6u);
  // Ten pixels of one bit need two bytes a row, so six rows take 12 bytes.
  std::vector<BYTE> rows(2 * 6);
  ASSERT_EQ(frame->CopyPixels(nullptr, 2, static_cast<UINT>(rows.size()), rows.data()), S_OK);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      // The leftmost pixel is the highest bit of its byte. For x = 9, y = 1 this reads byte 3 and
      // shifts it right by 6.
      const bool white = (rows[static_cast<std::size_t>(y * 2 + x / 8)] >> (7 - x % 8)) & 1;
      // Red's gray value is 76: black; 0xF0F0F0 is white.
      EXPECT_EQ(white, (x + y) % 3 != 0 && x >= 4) << x << "," << y;
    }
  EXPECT_FALSE(JobError());

  // The next image of the process takes the next number; the back's portrait file is found in
  // another letter case, and its viewbox is upright.
  WriteMachineFile("c:/CardPrinter/crdporttopcoatback.BMP", BmpFile(3, 5, Reddish));
  // Replacing the whole struct also clears the front's bitmap option. The source page is still
  // landscape, so the upright viewbox follows from the orientation feature.
  context_.features = {.duplexType = 2, .orientation = 1, .backCustomTopcoatBitmap = 1};
  const std::string portrait = Build(TopcoatLayer, Source(), 13);
  ASSERT_EQ(consumer_->images.size(), 2u) << portrait;
  // The images are ordered by name and the numbers have a fixed width, so the newest one is last.
  const std::u16string second = std::prev(consumer_->images.end())->first;
  // Compares with the first number instead of a constant, since other tests in the process may
  // have used numbers before.
  EXPECT_EQ(ImageNumber(second), ImageNumber(imageName) + 1);
  EXPECT_NE(portrait.find("Viewbox=\"0,0,638,1013\""), std::string::npos) << portrait;
  EXPECT_NE(portrait.find("Viewport=\"0,0,638,1013\""), std::string::npos) << portrait;
}

TEST_F(LayerBuilders, ABitmapThatCannotBeUsedGivesTheStandardPageAndTheJobError) {
  // The part all fallbacks share. A custom topcoat then adds the full-card path, while a custom
  // erase adds no mask.
  const std::string standard = Head(kW, kH) + Matrix("0,-1,1,0,0," + kH) + Rect(kH, kW, kBlack);
  const struct {
    const char* what;
    const char* file;  // written before the build; null none
    std::string bytes;
    LayerKind kind;
    CardSurfaceFeatures features;
    // -1 sets no limit; 0 makes writing the image fail after its part has been created.
    long imageWriteLimit;
    std::string expected;
  } cases[] = {
      {"no file",
       nullptr,
       "",
       TopcoatLayer,
       {.frontCustomTopcoatBitmap = 1},
       -1,
       standard + Narrow(FullCardTopcoatPath) + kPageTail},
      {"no image",
       "c:/CardPrinter/CRDLandTopcoatFront.bmp",
       "BM not really",
       TopcoatLayer,
       {.frontCustomTopcoatBitmap = 1},
       -1,
       standard + Narrow(FullCardTopcoatPath) + kPageTail},
      {"over the pixel limit",
       "c:/CardPrinter/CRDLandTopcoatFront.bmp",
       BmpFile(1, 1, Reddish).replace(18, 8, std::string("\x10\x27\x00\x00\x10\x27\x00\x00", 8)),
       TopcoatLayer,
       {.frontCustomTopcoatBitmap = 1},
       -1,
       standard + Narrow(FullCardTopcoatPath) + kPageTail},
      {"custom erase without its file: the black card only",
       nullptr,
       "",
       EraseLayer,
       {.frontPrintAndErase = 1},
       -1,
       standard + kPageTail},
      {"the image part takes nothing",
       "c:/CardPrinter/CRDLandEraseFront.bmp",
       BmpFile(4, 4, Reddish),
       EraseLayer,
       {.frontPrintAndErase = 1},
       0,
       standard + kPageTail},
  };
  for (const auto& c : cases) {
    // Removes the file of the row before, so a row without one really finds none.
    RemoveMachineFolder("c:/CardPrinter");
    // The job error is kept in the bag. A fresh bag proves that this row raised it.
    bag_.Release();
    bag_.Attach(xps::CreatePropertyBag());
    context_.bag = bag_;
    if (c.file) WriteMachineFile(c.file, c.bytes);
    // The consumer is shared by the rows, so the limit is set each time.
    consumer_->imageWriteLimit = c.imageWriteLimit;
    context_.features = c.features;
    CComPtr<IFixedPage> page;
    EXPECT_EQ(Build(c.kind, Source(), 12, &page), c.expected) << c.what;
    EXPECT_TRUE(JobError()) << c.what;
    // The page refers to no image.
    for (const auto& [name, part] : consumer_->images) {
      // An image part may exist in the consumer after a failed write, but it must not be attached
      // to the page.
      CComPtr<IUnknown> attached;
      EXPECT_NE(page ? page->GetPagePart(name.c_str(), &attached) : E_FAIL, S_OK) << c.what;
    }
  }
}

}  // namespace
