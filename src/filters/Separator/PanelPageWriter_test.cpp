// The three panel writers over real fixed pages and the DOM: markup and side in, each panel's
// markup and mark out.
#include "PanelPageWriter.h"

#include <gtest/gtest.h>

#include "com/ComBase.h"
#include "win32/WideText.h"
#include "xps/XpsParts.h"

namespace {

// Opens the 100 by 100 page around each test body; RunWriter puts the body between this and kTail,
// so a case states only element markup.
constexpr char kHead[] = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"100\" Height=\"100\">";
constexpr char kTail[] = "</FixedPage>";

// Collects the page's markup in blocks of 4096 bytes. A failed read ends the loop with the bytes
// gathered so far, which Body then reports as "<no page" if the closing tag is missing.
std::string ReadAll(IFixedPage* page) {
  CComPtr<IPrintReadStream> stream;
  EXPECT_EQ(page->GetStream(&stream), S_OK);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ULONG read = 0;
    BOOL end = FALSE;
    if (FAILED(stream->ReadBytes(buffer, sizeof buffer, &read, &end))) break;
    // The bytes are appended before the end flag is looked at, because the last read may deliver
    // bytes and set the flag in the same call.
    bytes.append(buffer, read);
    if (end || read == 0) break;
  }
  return bytes;
}

// The element markup of the page between its FixedPage tags, with the line breaks dropped.
std::string Body(const std::string& xml) {
  // Searching from the FixedPage tag skips an XML declaration, which has a '>' of its own. If the
  // tag is missing, both searches give npos and the text ends up in the "<no page" result.
  const std::size_t open = xml.find('>', xml.find("<FixedPage"));
  // A page whose children were all removed may be saved as a self-closed tag, which has no closing
  // tag to look for. The check for open > 0 keeps the index open - 1 valid.
  if (open != std::string::npos && open > 0 && xml[open - 1] == '/') return "";  // an empty page
  const std::size_t close = xml.rfind("</FixedPage>");
  if (open == std::string::npos || close == std::string::npos) return "<no page: " + xml + ">";
  // For "<FixedPage>ab</FixedPage>" open is 10 and close is 13, so two characters are taken from
  // index 11: "ab".
  std::string body = xml.substr(open + 1, close - open - 1);
  std::string compact;
  // Spaces must stay, since some cases check attribute values such as " #ffd9d9d9 " to the letter.
  for (char c : body)
    if (c != '\n' && c != '\r' && c != '\t') compact += c;
  return compact;
}

struct Side {
  bool color, k, uv;
};

// The markup is "" both for a failed writer and for a page emptied on purpose; only hr tells the
// two apart.
struct Outcome {
  std::string markup;  // "" when the writer fails
  bool marked = false;
  HRESULT hr = S_OK;
};

enum class Panel { K, Color, UV };

// Runs one writer over a fresh page made from the body. The result is read back through `page` and
// not through panelPage.page, so the writer must have rewritten that same page object.
Outcome RunWriter(Panel panel, const std::string& body, Side side, LONG engine = 0, bool printBlackImagePixels = false,
                  const PageResources& resources = {}) {
  CComPtr<IFixedPage> page;
  // Attach takes over the reference that CreateFixedPage returns; a plain assignment would add a
  // second one and leak the page.
  page.Attach(xps::CreateFixedPage(u"/Documents/1/Pages/1.fpage", xps::PartContent::FromBytes(kHead + body + kTail),
                                   nullptr, {}));
  RibbonPanelInfo layout;
  // Only the front side is described, which is enough because the K and Color writers below are
  // told backSide = false.
  layout.front.HasColor = side.color;
  layout.front.HasBlack = side.k;
  layout.front.HasSpecial = side.uv;
  PanelPage panelPage{page, false};
  Outcome out;
  switch (panel) {
    case Panel::K: out.hr = KPanelWriter(panelPage, resources, layout, false).WritePanelMarkup(); break;
    case Panel::Color:
      out.hr = ColorPanelWriter(panelPage, resources, layout, false, engine, printBlackImagePixels).WritePanelMarkup();
      break;
    // This writer takes no layout and no engine, so `side` and `engine` have no effect on a UV
    // result.
    case Panel::UV: out.hr = UvPanelWriter(panelPage, resources).WritePanelMarkup(); break;
  }
  out.marked = panelPage.hasContent;
  if (SUCCEEDED(out.hr)) out.markup = Body(ReadAll(page));
  return out;
}

class PanelWriters : public ::testing::Test {
 protected:
  // The markup DOM is a COM object, so COM must be running on the test's thread. SUCCEEDED also
  // accepts S_FALSE, the answer when the thread was initialised before; that call too needs its
  // CoUninitialize.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

constexpr Side kAll{true, true, true};
// On such a side the K page turns coloured text black, where under kAll it turns the same kind of
// text white.
constexpr Side kKOnly{false, true, false};

// Feeds the same body to all three writers. Whitening and marking are separate matters: the UV
// page is marked for text it has only whitened, while the K page stays unmarked when whitened text
// is all it holds.
TEST_F(PanelWriters, EachPanelKeepsWhatItPrints) {
  // An empty expected string means that the whole body was removed. An element that only lost its
  // children is expected in the short form, such as "<Path/>".
  struct Case {
    const char* what;
    std::string in;
    Side side;
    // The result per panel: the markup left and whether the page is marked ("-" removes all).
    std::string k;
    bool kMark;
    std::string color;
    bool colorMark;
    std::string uv;
    bool uvMark;
  };
  const std::string blackText = "<Glyphs Fill=\"#ff000000\"/>";
  // The digits are in upper case here and in lower case in a later row. Both count as the marker
  // grey, and the UV page gives the text back exactly as it was written.
  const std::string greyText = "<Glyphs Fill=\"#FFD9D9D9\"/>";
  // Rows that differ little show where a rule ends. A red stroke on a black fill is whitened in K,
  // but a grey stroke removes the whole path from K. With a colour fill, the Color page makes the
  // grey stroke fully transparent. The hairline bar has a stroke of 0.5, so K moves its long edges
  // out by 0.25, from 20 and 22 to 19.75 and 22.25, and drops the stroke attributes; a stroke of 1
  // is left alone.
  const std::vector<Case> cases = {
      {"black text", blackText, kAll, blackText, true, "", false, "<Glyphs Fill=\"#ffffffff\"/>", true},
      {"UV grey text", greyText, kAll, "", false, "", false, greyText, true},
      {"grey in lower case with spaces is grey", "<Glyphs Fill=\" #ffd9d9d9 \"/>", kAll, "", false, "", false,
       "<Glyphs Fill=\" #ffd9d9d9 \"/>", true},
      {"black with spaces is no black", "<Glyphs Fill=\" #ff000000 \"/>", kAll, "<Glyphs Fill=\"#ffffffff\"/>", false,
       "<Glyphs Fill=\" #ff000000 \"/>", true, "<Glyphs Fill=\"#ffffffff\"/>", true},
      {"half-transparent black is a colour", "<Glyphs Fill=\"#80000000\"/>", kAll, "<Glyphs Fill=\"#ffffffff\"/>",
       false, "<Glyphs Fill=\"#80000000\"/>", true, "<Glyphs Fill=\"#ffffffff\"/>", true},
      {"translucent text", "<Glyphs Opacity=\"0.5\" Fill=\"#ff000000\"/>", kAll, "", false,
       "<Glyphs Opacity=\"0.5\" Fill=\"#ff000000\"/>", true, "", false},
      {"an Opacity of 1.0 is opaque", "<Glyphs Opacity=\"1.0\" Fill=\"#ff000000\"/>", kAll,
       "<Glyphs Opacity=\"1.0\" Fill=\"#ff000000\"/>", true, "", false, "<Glyphs Opacity=\"1.0\" Fill=\"#ffffffff\"/>",
       true},
      {"an Opacity that is no number is translucent", "<Glyphs Opacity=\"x\" Fill=\"#ff000000\"/>", kAll, "", false,
       "<Glyphs Opacity=\"x\" Fill=\"#ff000000\"/>", true, "", false},
      {"coloured text on a K-only side turns black", "<Glyphs Fill=\"#ff0000ff\"/>", kKOnly,
       "<Glyphs Fill=\"#ff000000\"/>", true, "<Glyphs Fill=\"#ff0000ff\"/>", true, "<Glyphs Fill=\"#ffffffff\"/>",
       true},
      {"black fill and red stroke", "<Path Fill=\"#ff000000\" Stroke=\"#ffff0000\"/>", kAll,
       "<Path Fill=\"#ff000000\" Stroke=\"#ffffffff\"/>", true, "<Path Fill=\"#ff000000\" Stroke=\"#ffff0000\"/>", true,
       "<Path Fill=\"#ffffffff\" Stroke=\"#ffffffff\"/>", true},
      {"black fill and grey stroke", "<Path Fill=\"#ff000000\" Stroke=\"#ffd9d9d9\"/>", kAll, "", false,
       "<Path Fill=\"#ff000000\" Stroke=\"#ffd9d9d9\"/>", true, "<Path Fill=\"#ffffffff\" Stroke=\"#ffd9d9d9\"/>",
       true},
      {"colour fill and grey stroke", "<Path Fill=\"#ff00ff00\" Stroke=\"#ffd9d9d9\"/>", kAll, "", false,
       "<Path Fill=\"#ff00ff00\" Stroke=\"#00ffffff\"/>", true, "<Path Fill=\"#ffffffff\" Stroke=\"#ffd9d9d9\"/>",
       true},
      {"gradient fill", "<Path><Path.Fill><LinearGradientBrush/></Path.Fill></Path>", kAll, "<Path/>", false,
       "<Path><Path.Fill><LinearGradientBrush/></Path.Fill></Path>", false, "<Path/>", false},
      {"opaque black brush in a property element",
       "<Path><Path.Fill><SolidColorBrush Color=\"#ff000000\"/></Path.Fill></Path>", kAll,
       "<Path><Path.Fill><SolidColorBrush Color=\"#ff000000\"/></Path.Fill></Path>", true, "<Path><Path.Fill/></Path>",
       false, "<Path><Path.Fill><SolidColorBrush Color=\"#ffffffff\"/></Path.Fill></Path>", true},
      {"translucent brush in a property element",
       "<Path><Path.Fill><SolidColorBrush Opacity=\"0.5\" Color=\"#ff000000\"/></Path.Fill></Path>", kAll,
       "<Path><Path.Fill/></Path>", false,
       "<Path><Path.Fill><SolidColorBrush Opacity=\"0.5\" Color=\"#ff000000\"/></Path.Fill></Path>", true,
       "<Path><Path.Fill/></Path>", false},
      {"black inside a translucent Canvas stays in colour", "<Canvas Opacity=\"0.5\">" + blackText + "</Canvas>", kAll,
       "", false, "<Canvas Opacity=\"0.5\">" + blackText + "</Canvas>", true,
       "<Canvas Opacity=\"0.5\"><Glyphs Fill=\"#ffffffff\"/></Canvas>", true},
      {"an empty property element is kept", "<Path><Path.Fill/></Path>", kAll, "<Path><Path.Fill/></Path>", false,
       "<Path><Path.Fill/></Path>", false, "<Path><Path.Fill/></Path>", false},
      {"a hairline bar becomes a filled rectangle in K",
       "<Path Data=\"M 10,20 L 110,20 110,22 10,22 z\" Fill=\"#ff000000\" Stroke=\"#ff000000\" StrokeThickness=\"0.5\" "
       "StrokeLineJoin=\"Miter\" StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Flat\"/>",
       kAll, "<Path Data=\"M 10.00,19.75 L 110.00,19.75 110.00,22.25 10.00,22.25 z\" Fill=\"#ff000000\"/>", true, "",
       false,
       "<Path Data=\"M 10,20 L 110,20 110,22 10,22 z\" Fill=\"#ffffffff\" Stroke=\"#ffffffff\" StrokeThickness=\"0.5\" "
       "StrokeLineJoin=\"Miter\" StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Flat\"/>",
       true},
      {"a bar with a stroke of 1 is kept as drawn",
       "<Path Data=\"M 10,20 L 110,20 110,22 10,22 z\" Fill=\"#ff000000\" Stroke=\"#ff000000\" StrokeThickness=\"1\" "
       "StrokeLineJoin=\"Miter\" StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Flat\"/>",
       kAll,
       "<Path Data=\"M 10,20 L 110,20 110,22 10,22 z\" Fill=\"#ff000000\" Stroke=\"#ff000000\" StrokeThickness=\"1\" "
       "StrokeLineJoin=\"Miter\" StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Flat\"/>",
       true, "", false,
       "<Path Data=\"M 10,20 L 110,20 110,22 10,22 z\" Fill=\"#ffffffff\" Stroke=\"#ffffffff\" StrokeThickness=\"1\" "
       "StrokeLineJoin=\"Miter\" StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Flat\"/>",
       true},
  };
  for (const Case& c : cases) {
    const Outcome k = RunWriter(Panel::K, c.in, c.side);
    // Engine 0 and a false black-image flag apply here by default, so opaque black text leaves the
    // Color page, as the first row shows.
    const Outcome color = RunWriter(Panel::Color, c.in, c.side);
    const Outcome uv = RunWriter(Panel::UV, c.in, c.side);
    EXPECT_EQ(k.markup, c.k) << c.what << " (K)";
    EXPECT_EQ(k.marked, c.kMark) << c.what << " (K)";
    EXPECT_EQ(color.markup, c.color) << c.what << " (Color)";
    EXPECT_EQ(color.marked, c.colorMark) << c.what << " (Color)";
    EXPECT_EQ(uv.markup, c.uv) << c.what << " (UV)";
    EXPECT_EQ(uv.marked, c.uvMark) << c.what << " (UV)";
  }
}

// The black-image flag alone is not enough to keep black text in colour: with engine 1 the glyph
// stays and marks the page, while engine 0 with the same flag still drops it.
TEST_F(PanelWriters, RetransferWithBlackImagePixelsKeepsBlackInTheColourPage) {
  const Outcome color = RunWriter(Panel::Color, "<Glyphs Fill=\"#ff000000\"/>", kAll, 1, true);
  EXPECT_EQ(color.markup, "<Glyphs Fill=\"#ff000000\"/>");
  EXPECT_TRUE(color.marked);
  const Outcome dyeSub = RunWriter(Panel::Color, "<Glyphs Fill=\"#ff000000\"/>", kAll, 0, true);
  EXPECT_EQ(dyeSub.markup, "");
}

TEST_F(PanelWriters, ImageBrushResourcesAndImagesAreFoundByTheirFullPartName) {
  PageResources resources;
  // Relative image names are resolved against this part name: "../Resources/Images/logo.png"
  // becomes "/Documents/1/Resources/Images/logo.png", the form held in kImages.
  resources.pageUri = u"/Documents/1/Pages/1.fpage";
  resources.kImages = {u"/Documents/1/Resources/Images/logo.png"};
  // Both images have the file name logo.png, so a match on the file name alone would put this one
  // on the K page as well.
  resources.uvImages = {u"/Documents/1/Resources/Other/logo.png"};
  // A StaticResource reference takes two steps: the key Logo gives this source, and the source is
  // then resolved to the full part name.
  resources.imageBrushSources = {{u"Logo", u"../Resources/Images/logo.png"}};
  EXPECT_TRUE(resources.IsKImage(u"{StaticResource Logo}"));
  EXPECT_FALSE(resources.IsKImage(u"{StaticResource Logo }"));  // the key keeps the space
  EXPECT_FALSE(resources.IsKImage(u"{StaticResource Unknown}"));
  EXPECT_TRUE(resources.IsKImage(u"/Documents/1/Resources/Images/logo.png"));
  EXPECT_FALSE(resources.IsKImage(u"../Resources/Other/logo.png"));  // same file name, other folder
  // Backslashes are accepted as separators and resolve to the same part name as slashes.
  EXPECT_TRUE(resources.IsUvImage(u"..\\Resources\\Other\\logo.png"));
  EXPECT_FALSE(resources.IsKImage(u"#ff000000"));

  const std::string path = "<Path Fill=\"{StaticResource Logo}\"/>";
  // An image that belongs to K, named in the Fill attribute, takes the whole Path off the Color
  // page.
  EXPECT_EQ(RunWriter(Panel::Color, path, kAll, 0, false, resources).markup, "");
  const Outcome k = RunWriter(Panel::K, path, kAll, 0, false, resources);
  EXPECT_EQ(k.markup, path);
  EXPECT_TRUE(k.marked);
  const std::string brush =
      "<Path><Path.Fill><ImageBrush ImageSource=\"../Resources/Other/logo.png\"/></Path.Fill></Path>";
  EXPECT_EQ(RunWriter(Panel::UV, brush, kAll, 0, false, resources).markup, brush);
  // With the brush in a property element only Path.Fill is removed, so an empty Path stays behind
  // on the pages that do not print the image.
  EXPECT_EQ(RunWriter(Panel::K, brush, kAll, 0, false, resources).markup, "<Path/>");
  EXPECT_EQ(RunWriter(Panel::Color, brush, kAll, 0, false, resources).markup, "<Path/>");
}

// The Glyphs element is never closed, so the closing FixedPage tag does not match and the DOM
// refuses the text. The page must then stay unmarked as well.
TEST_F(PanelWriters, MarkupThatIsNotWellFormedFailsThePage) {
  const Outcome out = RunWriter(Panel::K, "<Glyphs Fill=\"#ff000000\">", kAll);
  EXPECT_EQ(out.hr, E_FAIL);
  EXPECT_FALSE(out.marked);
}

}  // namespace
