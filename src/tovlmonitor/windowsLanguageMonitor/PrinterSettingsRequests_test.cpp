/*
 * Feeds literal request documents to the parsers and compares both the return value and the
 * outputs. The tests that loop over a table append the document to each failure message, so the
 * failing row can be found. Outputs start from a marker value where the parser must either
 * overwrite them or leave them alone. The last test compares the built settings document as a
 * whole and then parses one again.
 */
#include "PrinterSettingsRequests.h"

#include <gtest/gtest.h>

#include "trace/TraceCapture.h"

namespace {

// Copies unit by unit without conversion, so it suits ASCII only; here it just labels failures.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Covers both lock parsers; withNext picks the one to call. Values after the first missing element
// stay at their defaults, so "old" without a next password leaves the lock flag true although the
// document says 0. A root of another name reads as if it had no elements, yet the call succeeds
// because the text is XML.
TEST(PrinterSettingsRequests, LockDocumentsTakeTheValuesUpToTheFirstMissingElement) {
  const struct {
    bool withNext;
    const char16_t* document;
    bool lock;
    const char* current;
    const char* next;
  } cases[] = {
      {false, u"<ChangeLocks></ChangeLocks>", true, "", ""},
      {false, u"<ChangeLocks><CurrentPassword>s3cret</CurrentPassword><LockPrinter>0</LockPrinter></ChangeLocks>",
       false, "s3cret", ""},
      {false, u"<ChangeLocks><CurrentPassword>s3cret</CurrentPassword><LockPrinter>1</LockPrinter></ChangeLocks>", true,
       "s3cret", ""},
      {false, u"<ChangeLocks><CurrentPassword>s3cret</CurrentPassword><LockPrinter>no</LockPrinter></ChangeLocks>",
       false, "s3cret", ""},
      // Without a password element the reading ends there: the lock flag keeps its default.
      {false, u"<ChangeLocks><LockPrinter>0</LockPrinter></ChangeLocks>", true, "", ""},
      {false, u"<ChangeLocks><CurrentPassword>p\u00e4ss</CurrentPassword></ChangeLocks>", true, "p\xc3\xa4ss", ""},
      {false, u"not a document", true, "", ""},
      {true, u"<ChangeLocksPassword><CurrentPassword>a", true, "", ""},
      {false, u"<ChangeLocksPassword><CurrentPassword>a</CurrentPassword></ChangeLocksPassword>", true, "", ""},
      {true,
       u"<ChangeLocksPassword><CurrentPassword>old</CurrentPassword><NextPassword>new</NextPassword>"
       u"<LockPrinter>0</LockPrinter></ChangeLocksPassword>",
       false, "old", "new"},
      {true,
       u"<ChangeLocksPassword><CurrentPassword>old</CurrentPassword><LockPrinter>0</LockPrinter>"
       u"</ChangeLocksPassword>",
       true, "old", ""},
      {true, u"<ChangeLocksPassword/>", true, "", ""},
  };
  for (const auto& c : cases) {
    // A new request for each row, so that the defaults show wherever the parser assigns nothing.
    LockRequest request;
    const std::u16string document(c.document);
    // Only a text that is no XML document is refused.
    const bool isDocument = document != u"not a document" && document != u"<ChangeLocksPassword><CurrentPassword>a";
    EXPECT_EQ(
        c.withNext ? ParseChangeLocksPasswordRequest(document, request) : ParseChangeLocksRequest(document, request),
        isDocument)
        << Narrow(document);
    EXPECT_EQ(request.lock, c.lock) << Narrow(document);
    EXPECT_EQ(request.currentPassword, c.current) << Narrow(document);
    EXPECT_EQ(request.nextPassword, c.next) << Narrow(document);
  }
}

TEST(PrinterSettingsRequests, PasswordsAreNeverTraced) {
  // Created before the parse, so that traces written during it are captured.
  trace::TraceCapture capture;
  LockRequest request;
  ParseChangeLocksPasswordRequest(
      u"<ChangeLocksPassword><CurrentPassword>Zq7-old-secret</CurrentPassword>"
      u"<NextPassword>Zq7-new-secret</NextPassword></ChangeLocksPassword>",
      request);
  // Shows that the document was really read, without which finding no trace of it would prove
  // nothing.
  EXPECT_EQ(request.nextPassword, "Zq7-new-secret");
  // Both passwords begin with Zq7, so one search covers the two.
  EXPECT_FALSE(capture.Contains("Zq7"));
}

// A leading blank, a plus sign and trailing text are accepted: "+2xyz" reads as 2, because the
// number ends at the first other character. The unclosed document is refused although its State
// element is complete.
TEST(PrinterSettingsRequests, ChangePrinterStateTakesTheThreeQueueStatesOnly) {
  const struct {
    const char16_t* document;
    bool ok;
    std::uint32_t state;
  } cases[] = {
      {u"<ChangePrinterState><State>0</State></ChangePrinterState>", true, 0},
      {u"<ChangePrinterState><State>1</State></ChangePrinterState>", true, 1},
      {u"<ChangePrinterState><State> 2</State></ChangePrinterState>", true, 2},
      {u"<ChangePrinterState><State>+2xyz</State></ChangePrinterState>", true, 2},
      {u"<ChangePrinterState><State>3</State></ChangePrinterState>", false, 77},
      {u"<ChangePrinterState><State>-1</State></ChangePrinterState>", false, 77},
      // Beyond 32 bits: no queue state, however the number would wrap.
      {u"<ChangePrinterState><State>4294967298</State></ChangePrinterState>", false, 77},
      {u"<ChangePrinterState><State>99999999999999999999999</State></ChangePrinterState>", false, 77},
      {u"<ChangePrinterState></ChangePrinterState>", false, 77},
      {u"<ChangeLocks><State>1</State></ChangeLocks>", false, 77},
      {u"<ChangePrinterState><State>1</State>", false, 77},
  };
  for (const auto& c : cases) {
    // 77 is no queue state, so a refused row that still shows it proves that the output was not
    // touched.
    std::uint32_t state = 77;
    const std::u16string document(c.document);
    EXPECT_EQ(ParseChangePrinterStateRequest(document, state), c.ok) << Narrow(document);
    EXPECT_EQ(state, c.state) << Narrow(document);
  }
}

// Without defaults the text only loses its blanks, so " 1, 2,\t3\r\n" gives "1,2,3" and "true"
// stays as it is. With defaults each channel becomes the eleven zeros or nothing. The rows with
// text after the root check that it is cut before parsing, as it would not parse.
TEST(PrinterSettingsRequests, ColorChannelsLoseTheirBlanksAndDefaultsBecomeElevenZeros) {
  // Spelled out rather than taken from kDefaultColorChannel, so that a change of the constant
  // fails here.
  const std::string zeros = "0,0,0,0,0,0,0,0,0,0,0";
  const struct {
    const char16_t* document;
    bool defaults;
    std::uint32_t result;
    std::string red, green, blue;
  } cases[] = {
      {u"<AdjustColor><RedColorChannel> 1, 2,\t3\r\n</RedColorChannel><GreenColorChannel>4,5</GreenColorChannel>"
       u"<BlueColorChannel>6</BlueColorChannel></AdjustColor>",
       false, 0, "1,2,3", "4,5", "6"},
      {u"<AdjustColor><GreenColorChannel>4</GreenColorChannel></AdjustColor>", false, 0, "", "4", ""},
      {u"<AdjustColor><RedColorChannel>true</RedColorChannel></AdjustColor>", false, 0, "true", "", ""},
      // Anything after the root's end is dropped.
      {u"<AdjustColor><RedColorChannel>1</RedColorChannel></AdjustColor> junk << &", false, 0, "1", "", ""},
      {u"<?xml version=\"1.0\"?><AdjustColor><BlueColorChannel>9</BlueColorChannel></AdjustColor> trailing &", false, 0,
       "", "", "9"},
      {u"<AdjustColor><RedColorChannel>1</RedColorChannel>", false, ERROR_XML_PARSE_ERROR, "", "", ""},
      {u"garbage", false, ERROR_XML_PARSE_ERROR, "", "", ""},
      {u"", false, ERROR_XML_PARSE_ERROR, "", "", ""},
      {u"<SetDefaultColor><RedColorChannel> true </RedColorChannel><GreenColorChannel>True</GreenColorChannel>"
       u"<BlueColorChannel>TRUE</BlueColorChannel></SetDefaultColor>",
       true, 0, zeros, zeros, ""},
      {u"<SetDefaultColor><RedColorChannel>t r u e</RedColorChannel><GreenColorChannel>1,2</GreenColorChannel>"
       u"</SetDefaultColor>tail",
       true, 0, zeros, "", ""},
      // The channels are read under the document's first element, whatever its name.
      {u"<Colors><RedColorChannel>5</RedColorChannel></Colors>", false, 0, "5", "", ""},
  };
  for (const auto& c : cases) {
    const std::u16string document(c.document);
    // The marker must be gone in each row, also when the parse fails or a channel is absent.
    std::string red = "x", green = "x", blue = "x";
    EXPECT_EQ(ParseColorRequest(document.data(), document.size(), c.defaults, red, green, blue), c.result)
        << Narrow(document);
    EXPECT_EQ(red, c.red) << Narrow(document);
    EXPECT_EQ(green, c.green) << Narrow(document);
    EXPECT_EQ(blue, c.blue) << Narrow(document);
  }
}

// The walk takes the first match at each level and ignores the name attributes: the second row has
// the subsystem "Other" and a child x before value, and x wins. A missing level, or text placed
// directly in the element, gives success with an empty value.
TEST(PrinterSettingsRequests, SettingsValueIsTheFirstChildOfTheFirstElementPath) {
  const struct {
    const char16_t* document;
    bool parses;
    const char* value;
  } cases[] = {
      {u"<TOVLSettings:Settings><module name=\"D1\"><subsystem name=\"Print\"><element name=\"ColorMode\">"
       u"<value>Vivid</value></element></subsystem></module></TOVLSettings:Settings>",
       true, "Vivid"},
      {u"<?xml version=\"1.0\"?><TOVLSettings:Settings><module name=\"D1\"><subsystem name=\"Other\">"
       u"<element name=\"Any\"><x>TrueColor (ICC)</x><value>Vivid</value></element></subsystem></module>"
       u"</TOVLSettings:Settings>junk after the end <<",
       true, "TrueColor (ICC)"},
      {u"<S><module><subsystem><element><value>Caf\u00e9</value></element></subsystem></module></S>", true,
       "Caf\xc3\xa9"},
      {u"<S><module><element><value>Vivid</value></element></module></S>", true, ""},
      {u"<S><module><subsystem><element>Vivid</element></subsystem></module></S>", true, ""},
      {u"<S/>", true, ""},
      {u"<TOVLSettings:Settings><module>", false, ""},
      {u"", false, ""},
  };
  for (const auto& c : cases) {
    const std::u16string document(c.document);
    // An old value must be cleared even where the parse fails.
    std::string value = "stale";
    const std::uint32_t result = ParseSettingsRequest(document.data(), document.size(), value);
    // The failure number comes from tinyxml2 and depends on the kind of error, so only its being
    // nonzero is checked.
    if (c.parses)
      EXPECT_EQ(result, 0u) << Narrow(document);
    else
      EXPECT_NE(result, 0u) << Narrow(document);
    EXPECT_EQ(value, c.value) << Narrow(document);
  }
}

TEST(PrinterSettingsRequests, ColorModeSettingsDocumentIsExact) {
  EXPECT_EQ(BuildColorModeSettings("TrueColor_ICC"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TOVLSettings:Settings><module name=\"D1\">"
            "<subsystem name=\"Print\"><element name=\"ColorMode\"><value>TrueColor_ICC</value></element>"
            "</subsystem></module></TOVLSettings:Settings>");
  // What the monitor sends reads back as the key.
  const std::string built = BuildColorModeSettings("Legacy_PV410LUT");
  // Widening char by char is correct because the built document is plain ASCII.
  const std::u16string wide(built.begin(), built.end());
  std::string value;
  EXPECT_EQ(ParseSettingsRequest(wide.data(), wide.size(), value), 0u);
  EXPECT_EQ(value, "Legacy_PV410LUT");
}

}  // namespace
