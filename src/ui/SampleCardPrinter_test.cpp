// The sample and test cards printed on a queue of the class driver with the shipped description;
// the print system takes each card's XPS package from the spooler, where the tests open it.
#include "ui/SampleCardPrinter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "com/ComBase.h"
#include "imaging/FontFiles.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/TestOemPlugin.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "xps/XpsPackage.h"

namespace {

// Prints through the "Orvanta Class" driver. Most tests use this queue, while the plugin queue
// below serves the failure cases, where a script given to the test plug-in spoils the print.
constexpr char16_t kSampleQueue[] = u"Sample Cards";
constexpr char16_t kPluginQueue[] = u"Sample Cards Plugin";

// Gives the folder of the running test program, where SetUp looks for the font file. readlink
// writes no terminating zero, so the string is built from the returned length. If the link cannot
// be read, the current folder stands in.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path().string() : ".";
}

// What XML escapes in an attribute, read back.
std::string Unescaped(std::string text) {
  // &amp; has to come last. The text "&amp;lt;" stands for a literal "&lt;", and replacing &amp;
  // first would let the &lt; step decode it a second time into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // Each search resumes after the character just put in, so a replaced "&" is not scanned again
  // and the loop ends once find returns npos.
  for (const auto& [entity, character] : entities)
    for (std::size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += std::strlen(character))
      text.replace(at, std::strlen(entity), character);
  return text;
}

// A spooled card: its document name and its package's pages and job ticket.
struct SpooledCard {
  std::string document;
  std::vector<std::string> pages;  // each page's markup
  std::string ticket;
  std::vector<std::string> texts;   // every Glyphs' UnicodeString, page by page, in order
  std::vector<std::string> images;  // every ImageBrush's Viewport, in order
  // Kept so that a test can read further parts after Spooled returns, such as the font file that a
  // page refers to.
  std::shared_ptr<const xps::XpsPackage> package;
};

// Returns one unescaped value for each element that carries the attribute, in markup order. The \s
// after the element name stops a longer name with the same beginning from matching, and [^>] keeps
// the search inside one tag. Elements without the attribute add nothing, so the result can be
// shorter than the number of elements.
std::vector<std::string> AttributesOf(const std::string& markup, const std::string& element,
                                      const std::string& attribute) {
  std::vector<std::string> out;
  const std::regex pattern("<" + element + "\\s[^>]*?" + attribute + "=\"([^\"]*)\"");
  for (auto m = std::sregex_iterator(markup.begin(), markup.end(), pattern); m != std::sregex_iterator(); ++m)
    out.push_back(Unescaped((*m)[1]));
  return out;
}

using ResetFn = void (*)(const char*);

// Each test runs against a spooler in its own process. Print sends a card to one of the two
// queues, the handler set in SetUp stores the package's bytes in spooled_, and Spooled waits for
// the queue, empties spooled_ and opens what it held.
class SampleCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The shipped description with this module as its plug-in, and a copy naming the class
    // driver's test plug-in; each queue prints to a file port.
    ASSERT_EQ(printdriver::test::InstallClassDriverQueue(u"Unused"), ERROR_SUCCESS);
    {
      // The stream is a temporary, so the description is written out and closed at the end of this
      // statement, before AddDriver registers the driver that names it.
      std::ofstream(printdriver::test::DriverFile(u"vlq07plugin.gpd"), std::ios::binary)
          << printdriver::test::DescriptionWithPlugin("vlq07TestOemPlugin.dll");
      spooler::DriverRecord driver;
      driver.name = u"Orvanta Test Plugin";
      driver.dataFile = u"vlq07plugin.gpd";
      driver.configFile = u"vlq07TestOemPlugin.dll";
      ASSERT_EQ(spooler::SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    }
    ASSERT_TRUE(win32::CreateFolders(win32::MapPath(std::u16string(u"C:\\Out"))));
    ASSERT_EQ(spooler::InstallFakeQueue(
                  {kSampleQueue, u"C:\\Out\\cards.xps", u"Orvanta Class", PRINTER_ATTRIBUTE_LOCAL, u"Local Port"}),
              ERROR_SUCCESS);
    ASSERT_EQ(spooler::InstallFakeQueue({kPluginQueue, u"C:\\Out\\plugin.xps", u"Orvanta Test Plugin",
                                         PRINTER_ATTRIBUTE_LOCAL, u"Local Port"}),
              ERROR_SUCCESS);
    // The JIS font text is drawn in this face, and the ISO and JIS test looks for its name in the
    // font file that travels with the page.
    ASSERT_EQ(imaging::InstallFontFile(ProgramFolder() + "/MagTrackJISOrvanta.ttf", u"MagTrackJISOrvanta.ttf",
                                       u"Mag Track JIS Orvanta"),
              ERROR_SUCCESS);
    // Set before the service starts, so that no job can be handled without it. The handler reads
    // the spool file into memory at once, and the tests work on that copy instead of the file. It
    // returns ERROR_SUCCESS, and nothing in it writes to the port.
    spooler::SpoolerService::SetXpsJobHandler(
        [this](const spooler::XpsJob& job, const spooler::PortWriter&, std::u16string&) -> DWORD {
          std::lock_guard<std::mutex> lock(lock_);
          spooled_.push_back({win32::Utf16ToUtf8(job.document), testsupport::ReadFileBytes(job.spoolFile)});
          return ERROR_SUCCESS;
        });
    spooler::SpoolerOptions options;
    options.serveSocket = false;
    ASSERT_EQ(spooler::SpoolerService::Start(options), ERROR_SUCCESS);
    // The fixture holds its own handle to the plug-in because reset_ points into that module and
    // must stay callable until TearDown.
    plugin_ = LoadLibraryW(u"vlq07TestOemPlugin.dll");
    ASSERT_NE(plugin_, nullptr);
    reset_ = reinterpret_cast<ResetFn>(GetProcAddress(plugin_, "TestOemPluginReset"));
    ASSERT_NE(reset_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so both pointers may still be
    // null here. The reset has to come before FreeLibrary, since its code lives in the module
    // being released.
    if (reset_) reset_(nullptr);
    if (plugin_) FreeLibrary(plugin_);
    // The service stops before the handler is removed, because the handler captures this fixture
    // and uses its lock and list.
    spooler::SpoolerService::Stop();
    spooler::SpoolerService::SetXpsJobHandler(nullptr);
    CoUninitialize();
  }

  // The printer object takes over the string from SysAllocString, so it must not be freed here.
  // The engine type defaults to 0; the retransfer test passes 1.
  static bool Print(const char16_t* queue, int mode, int engineType = 0) {
    CSampleCardPrinter card(SysAllocString(queue), mode, engineType);
    return card.Print();
  }

  // The cards the print system took since the last call, read.
  std::vector<SpooledCard> Spooled(const char16_t* queue = kSampleQueue) {
    // Allows 30 seconds for the queue to finish. EXPECT is used because an ASSERT cannot return
    // from a function that yields a value.
    EXPECT_TRUE(spooler::SpoolerService::WaitForQueueIdle(queue, 30000));
    std::vector<std::pair<std::string, std::string>> taken;
    {
      // Swapping with an empty list holds the lock only briefly and leaves spooled_ empty, so the
      // next call sees only newer cards. Parsing then runs without blocking the handler.
      std::lock_guard<std::mutex> lock(lock_);
      taken.swap(spooled_);
    }
    std::vector<SpooledCard> cards;
    for (const auto& [document, bytes] : taken) {
      SpooledCard card;
      card.document = document;
      std::shared_ptr<const xps::XpsPackage> package;
      std::string message;
      EXPECT_EQ(xps::OpenXpsPackage(std::make_shared<const std::string>(bytes), {}, package, message), S_OK) << message;
      // A package that does not open has already failed the test above. Leaving it out also makes
      // the card count in the calling test come out short.
      if (!package) continue;
      card.package = package;
      // Leaves a copy in the output folder for looking at by hand. Cards with the same document
      // name share one file, so the last one written remains.
      std::ofstream(testsupport::TestOutputFolder() + "/" + document + ".xps", std::ios::binary) << bytes;
      card.ticket = Part(*package, package->Structure().sequenceTicket);
      // Reads the pages of the first document only; at(0) throws if the package has none.
      for (const auto& page : package->Structure().documents.at(0).pages) {
        card.pages.push_back(Part(*package, page.name));
        for (auto& text : AttributesOf(card.pages.back(), "Glyphs", "UnicodeString")) card.texts.push_back(text);
        for (auto& box : AttributesOf(card.pages.back(), "ImageBrush", "Viewport")) card.images.push_back(box);
      }
      cards.push_back(card);
    }
    return cards;
  }

  // Gives an empty string for a name the package does not hold, so the caller's text searches fail
  // with a message instead of following a null pointer.
  static std::string Part(const xps::XpsPackage& package, const std::string& name) {
    const xps::PackagePart* part = package.FindPart(name);
    std::string content, message;
    if (part) package.ReadPart(*part, content, message);
    return content;
  }

  static DWORD JobsOf(const char16_t* queue) {
    DWORD count = 0;
    spooler::SpoolerStore::CountJobs(queue, count);
    return count;
  }

  // Compares whole strings, not substrings. An escape therefore counts only if it arrives complete
  // as the UnicodeString of a single Glyphs element.
  static bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Guards spooled_, which the spooler's job handler fills and the test body reads.
  std::mutex lock_;
  // Document name in UTF-8, then the raw bytes of the package, in the order the handler received
  // them.
  std::vector<std::pair<std::string, std::string>> spooled_;
  HMODULE plugin_ = nullptr;
  ResetFn reset_ = nullptr;
};

// The characters run from "!" to "_" without "?", which the escapes append to mark the end of the
// data. That makes 62, and a space and the first 12 again bring the total to 75.
const std::string kTrack1 = "!\"#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ !\"#$%&'()*+,";
// The same 15 characters repeat: twice in full plus 7 more gives 37 here, and six times plus 14
// more gives the 104 of track 3.
const std::string kTrack2 = "0123456789:;<=>0123456789:;<=>0123456";
const std::string kTrack3 =
    "0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=>0123456789:;<=";
// Written out as a literal so that the expected escape does not depend on the encoder below; the
// first test checks that the two agree.
const std::string kJisEncoded =
    "MDEyMzQ1Njc4OQ4xNDI1MzE0MjUzMTQyNTMgDyEjJCUmJygpKissLS4vOjs8PT4/QFtdXl9+e3x9QUJDREVGYWJjZGVm";

// The 69 bytes of the JIS track in standard Base64, computed here.
std::string JisTrackBase64() {
  // Digits and the shift-out code make 11 bytes, three groups of five make 15, the space and the
  // shift-in code 2, and the remaining characters 41, which adds up to 69.
  std::string bytes = "0123456789\x0E";
  for (int i = 0; i < 3; ++i) bytes += "\x31\x34\x32\x35\x33";
  bytes += " \x0F!#$%&'()*+,-./:;<=>?@[]^_~{|}ABCDEFabcdef";
  EXPECT_EQ(bytes.size(), 69u);
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes. The first group "012"
    // is 0x303132, which gives 12, 3, 4 and 50, or "MDEy". The casts keep a byte above 0x7F from
    // being sign-extended into its neighbours.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    // Padding is needed only when the length is not a multiple of three; 69 bytes make 23 full
    // groups and 92 characters without "=".
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

TEST(SampleCardData, TheTrackDataAndTheTicketAreAsThePrinterReadsThem) {
  EXPECT_EQ(kTrack1.size(), 75u);
  EXPECT_EQ(kTrack3.size(), 104u);
  EXPECT_EQ(JisTrackBase64(), kJisEncoded);
  EXPECT_EQ(CSampleCardPrinter::FormatTopcoatRemoveEscape("~TR%", 0.0f, 0.0f, 85.6f, 13.2f), "~TR% 0.0 0.0 85.6 13.2?");
  // 1.25 is exact in binary, so %.1f meets a true tie and rounds it to the even digit, giving 1.2
  // and not 1.3.
  EXPECT_EQ(CSampleCardPrinter::FormatTopcoatRemoveEscape("~TR%", 1.25f, 2.0f, 85.6f, 16.8f),
            "~TR% 1.2 2.0 85.6 16.8?");
  const std::string delta = CSampleCardPrinter::BuildDeltaTicket();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(delta.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket ", 0), 0u) << delta;
  EXPECT_NE(delta.find("<psf:Feature name=\"ns0000:PageFlipFront\">   <psf:Option name=\"ns0000:None\" />"),
            std::string::npos);
  EXPECT_NE(delta.find("xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\""), std::string::npos);
  // The closing tag is 18 characters long, so this also shows that nothing, not even a line break,
  // follows it.
  EXPECT_EQ(delta.substr(delta.size() - 18), "</psf:PrintTicket>");
}

TEST(SampleCardCommandLine, NamesTheQueueAndTheModeOrRefusesTheLine) {
  // The cases also fix that arguments after the second are ignored, that an unknown mode word
  // falls back to mode 0 without refusing the line, that an unterminated quote refuses it even in
  // the second argument, and that a backslash before a quote makes the quote part of the name.
  struct Case {
    const char* line;
    bool valid;
    const char16_t* printer;
    int mode;
  } cases[] = {
      {"Orvanta", true, u"Orvanta", 0},
      {"\"Card Queue\" magstripe_iso3", true, u"Card Queue", 1},
      {"Orvanta magstripe_jis", true, u"Orvanta", 2},
      {"Orvanta magstripe_iso3_jis extra", true, u"Orvanta", 3},
      {"Orvanta plain", true, u"Orvanta", 0},
      {"Orvanta MAGSTRIPE_JIS", true, u"Orvanta", 0},  // the words are exact: the sample card
      {"Orvanta unknown", true, u"Orvanta", 0},
      {"", false, u"", 0},
      {"   ", false, u"", 0},
      {"\"\"", false, u"", 0},
      {"\"Orvanta", false, u"", 0},
      {"Orvanta \"magstripe_jis", false, u"", 0},
      {"Orvan\xff\xfeta", false, u"", 0},
      {"a\\\"b magstripe_jis", true, u"a\"b", 2},
  };
  for (const Case& c : cases) {
    const SampleCardRequest request = ParseSampleCardCommandLine(c.line);
    EXPECT_EQ(request.valid, c.valid) << c.line << ": " << request.error;
    // A refused line has to give a reason, and its other fields are not checked.
    if (!c.valid) {
      EXPECT_FALSE(request.error.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(request.printer, c.printer) << c.line;
    EXPECT_EQ(request.mode, c.mode) << c.line;
  }
  EXPECT_FALSE(ParseSampleCardCommandLine(nullptr).valid);
  // The limit is inclusive: a name of 260 characters passes and one of 261 is refused.
  EXPECT_TRUE(ParseSampleCardCommandLine(std::string(260, 'q').c_str()).valid);
  EXPECT_FALSE(ParseSampleCardCommandLine(std::string(261, 'q').c_str()).valid);
}

TEST_F(SampleCardTest, EachModePrintsItsDocumentWithItsLayoutTextsAndEscapes) {
  // The absent texts tell the modes apart. The single ISO and JIS cards must not carry the topcoat
  // escapes that the two-sided card has, and the two-sided card must not carry the encoded JIS
  // escape, because its JIS track is printed as font text.
  struct Case {
    int mode;
    const char* document;
    const char* orientation;
    const char* duplex;
    std::size_t pages;
    std::vector<std::string> texts;  // among the page's texts
    std::vector<std::string> absent;
  } cases[] = {
      {0, "Orvanta Sample Card", "psk:Portrait", "psk:OneSided", 1, {"Our", "Company"}, {"~1%" + kTrack1 + "?"}},
      {1,
       "Orvanta 3-Track ISO Magnetic Stripe Sample Card",
       "psk:Landscape",
       "psk:OneSided",
       1,
       {"~1%" + kTrack1 + "?", "~2;" + kTrack2 + "?", "~3;" + kTrack3 + "?", "ISO Magnetic Stripe Test Card"},
       {"~TR% 0.0 0.0 85.6 16.8?"}},
      {2,
       "Orvanta JIS Magnetic Stripe Sample Card",
       "psk:Landscape",
       "psk:OneSided",
       1,
       {"~B3%" + kJisEncoded + "?", "JIS Magnetic Stripe Test Card", "Track3 (JIS data, max 69 chars):"},
       {"~TR% 0.0 0.0 85.6 13.2?"}},
      {3,
       "Orvanta 3-Track ISO + JIS Magnetic Stripe Sample Card",
       "psk:Landscape",
       "psk:TwoSidedShortEdge",
       2,
       {"~TR% 0.0 0.0 85.6 13.2?", "~TR% 0.0 0.0 85.6 16.8?", "~1%" + kTrack1 + "?"},
       {"~B3%" + kJisEncoded + "?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    ASSERT_TRUE(Print(kSampleQueue, c.mode));
    const std::vector<SpooledCard> cards = Spooled();
    // Spooled empties the list on each call, so exactly one card here means that this mode printed
    // one document and nothing was left over from the mode before.
    ASSERT_EQ(cards.size(), 1u);
    const SpooledCard& card = cards[0];
    EXPECT_EQ(card.document, c.document);
    EXPECT_EQ(card.pages.size(), c.pages);
    EXPECT_NE(card.ticket.find("<psf:Feature name=\"ns0000:PageFlipFront\"><psf:Option name=\"ns0000:None\""),
              std::string::npos)
        << card.ticket;
    EXPECT_NE(card.ticket.find(c.orientation), std::string::npos) << card.ticket;
    EXPECT_NE(card.ticket.find(c.duplex), std::string::npos) << card.ticket;
    for (const std::string& text : c.texts) EXPECT_TRUE(Contains(card.texts, text)) << text;
    for (const std::string& text : c.absent) EXPECT_FALSE(Contains(card.texts, text)) << text;
    // Every page carries the driver's version.
    std::size_t versions = 0;
    for (const std::string& text : card.texts) versions += text.rfind("Driver version: ", 0) == 0;
    // The plain card has no version line; the magnetic-stripe cards have one on each page, so the
    // two-sided card has two.
    EXPECT_EQ(versions, c.mode == 0 ? 0u : c.pages);
  }
}

TEST_F(SampleCardTest, TheIsoAndJisCardCarriesTheJisTrackAsFontTextOnItsFrontAndTheIsoTracksOnItsBack) {
  ASSERT_TRUE(Print(kSampleQueue, CSampleCardPrinter::kIsoJisMagstripe));
  const std::vector<SpooledCard> cards = Spooled();
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_EQ(cards[0].pages.size(), 2u);
  const std::string& front = cards[0].pages[0];
  const std::string& back = cards[0].pages[1];
  const std::vector<std::string> frontTexts = AttributesOf(front, "Glyphs", "UnicodeString");
  const std::string fontText =
      "0123456789\uFF71\uFF74\uFF72\uFF75\uFF73\uFF71\uFF74\uFF72\uFF75\uFF73\uFF71\uFF74\uFF72\uFF75\uFF73"
      " !#$%&'()*+,-./:;<=>?@[]^_~{|}ABCDEFabcdef";
  // Two fewer than the 69 encoded bytes, because the two shift codes have no character in the font
  // text. The bytes 0x31 0x34 0x32 0x35 0x33 between them appear here as the katakana U+FF71,
  // FF74, FF72, FF75 and FF73.
  EXPECT_EQ(win32::Utf8ToUtf16(fontText).size(), 67u);
  EXPECT_TRUE(Contains(frontTexts, fontText));
  EXPECT_TRUE(Contains(frontTexts, "~TR% 0.0 0.0 85.6 13.2?"));
  EXPECT_FALSE(Contains(frontTexts, "~1%" + kTrack1 + "?"));
  // The font text is in the magnetic-stripe face, whose file rides with the page.
  const std::regex fontOfText("FontUri=\"([^\"]*)\"[^>]*UnicodeString=\"0123456789\uFF71[^\"]*\\{\\|\\}ABC");
  std::smatch font;
  ASSERT_TRUE(std::regex_search(front, font, fontOfText)) << front;
  std::string face;
  // TrueType name tables can hold names as big-endian UTF-16, so each ASCII letter is searched for
  // as a zero byte followed by the letter.
  for (char c : std::string("Mag Track JIS Orvanta")) face += std::string(1, '\0') + c;
  EXPECT_NE(Part(*cards[0].package, font[1]).find(face), std::string::npos) << font[1];
  const std::vector<std::string> backTexts = AttributesOf(back, "Glyphs", "UnicodeString");
  EXPECT_TRUE(Contains(backTexts, "~3;" + kTrack3 + "?"));
  EXPECT_TRUE(Contains(backTexts, "~TR% 0.0 0.0 85.6 16.8?"));
  // The shown track 3 in two lines (a line of text each), broken after its 52nd character.
  EXPECT_TRUE(Contains(backTexts, kTrack3.substr(0, 52)));
  EXPECT_TRUE(Contains(backTexts, kTrack3.substr(52)));
}

TEST_F(SampleCardTest, ARetransferPrinterGetsTheSampleCardFifteenPixelsFurtherRightAndDown) {
  ASSERT_TRUE(Print(kSampleQueue, CSampleCardPrinter::kPlain, 0));
  ASSERT_TRUE(Print(kSampleQueue, CSampleCardPrinter::kPlain, 1));
  // One call collects both cards in the order they were taken, so index 0 is engine type 0 and
  // index 1 is the shifted card.
  const std::vector<SpooledCard> cards = Spooled();
  ASSERT_EQ(cards.size(), 2u);
  ASSERT_EQ(cards[0].images.size(), 2u);
  ASSERT_EQ(cards[1].images.size(), 2u);
  const std::vector<std::string> glyphsX0 = AttributesOf(cards[0].pages[0], "Glyphs", "OriginX");
  const std::vector<std::string> glyphsX1 = AttributesOf(cards[1].pages[0], "Glyphs", "OriginX");
  ASSERT_EQ(glyphsX0.size(), glyphsX1.size());
  // Card positions are pixels at 300 per inch and XPS units are 96 per inch, so 15 pixels become
  // 4.8 units.
  const double shift = 15 * 96.0 / 300;
  // Text is compared horizontally only; the downward shift is checked on the two images below.
  for (std::size_t i = 0; i < glyphsX0.size(); ++i)
    EXPECT_NEAR(std::stod(glyphsX1[i]) - std::stod(glyphsX0[i]), shift, 0.01) << i;
  for (std::size_t i = 0; i < 2; ++i) {
    double x0, y0, w0, h0, x1, y1, w1, h1;
    ASSERT_EQ(std::sscanf(cards[0].images[i].c_str(), "%lf,%lf,%lf,%lf", &x0, &y0, &w0, &h0), 4) << cards[0].images[i];
    ASSERT_EQ(std::sscanf(cards[1].images[i].c_str(), "%lf,%lf,%lf,%lf", &x1, &y1, &w1, &h1), 4);
    EXPECT_NEAR(x1 - x0, shift, 0.01);
    EXPECT_NEAR(y1 - y0, shift, 0.01);
    EXPECT_NEAR(w1, w0, 0.01);
  }
  // The logo at (27, 769) and the portrait at (146, 58), each at its own size.
  double x, y, w, h;
  ASSERT_EQ(std::sscanf(cards[0].images[0].c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h), 4);
  // By the same scale, 27 pixels become 8.64 units, 769 become 246.08, and the size of 258 by 144
  // becomes 82.56 by 46.08.
  EXPECT_NEAR(x, 27 * 96.0 / 300, 0.01);
  EXPECT_NEAR(y, 769 * 96.0 / 300, 0.01);
  EXPECT_NEAR(w, 258 * 96.0 / 300, 0.01);
  EXPECT_NEAR(h, 144 * 96.0 / 300, 0.01);
}

TEST_F(SampleCardTest, ACardThatCannotBeMadeWhollyQueuesNothing) {
  // The case that deletes the plug-in queue stands last, because nothing in the loop creates the
  // queue again for a later case.
  struct Case {
    const char* name;
    const char16_t* queue;
    int mode;
    std::string script;
  } cases[] = {
      {"an unknown queue", u"No Such Queue", 0, ""},
      {"an unknown mode", kSampleQueue, 4, ""},
      {"a merge that resolves a conflict, sample card", kPluginQueue, 0, "resolve"},
      {"a merge that resolves a conflict, test card", kPluginQueue, 1, "resolve"},
      // The second conversion of the card's devmode to a ticket is the context's, at EndDoc.
      {"the queue deleted while the sample card is drawn", kPluginQueue, 0,
       "delete Sample Cards Plugin at conversion 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the script of the previous case before printing; the first two cases pass an empty
    // one.
    reset_(c.script.c_str());
    EXPECT_FALSE(Print(c.queue, c.mode));

    EXPECT_EQ(JobsOf(kPluginQueue), 0u);
    EXPECT_EQ(JobsOf(kSampleQueue), 0u);
    // The lock belongs to this pass of the loop and is released before the next Print, so the job
    // handler can take it again.
    std::lock_guard<std::mutex> lock(lock_);
    EXPECT_TRUE(spooled_.empty());
  }
}
