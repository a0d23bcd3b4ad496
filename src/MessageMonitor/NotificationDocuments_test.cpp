// The documents of printer messages, byte for byte, and their readers over good and bad texts.
#include "MessageMonitor/NotificationDocuments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/DomTestSupport_testhelper.h"

namespace {

// The common part of both namespaces; the expected texts append "/request" or "/response" to it.
constexpr char16_t kNs[] = u"http://schemas.microsoft.com/2003/print/asyncui/v1";

// Fills the identifiers and the library and leaves the other texts empty. The body identifier is
// 1000 above the title's, so message 100 has body 1100; a button identifier of 0 leaves that
// button out.
MessageBoxContent Content(std::int32_t message, std::int32_t button1, std::int32_t button2) {
  MessageBoxContent c;
  c.titleStringId = message;
  c.bodyStringId = 1000 + message;
  c.resourceDll = u"vlq07enu.dll";
  c.button1StringId = button1;
  c.button2StringId = button2;
  return c;
}

// The expected texts are spelled out, not built with the functions under test, so a changed blank,
// attribute order or tag order shows up here.
TEST(NotificationDocuments, EachDocumentIsWrittenExactly) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string expected;
  };
  // A string object, because two character arrays cannot be joined with +.
  const std::u16string ns = kNs;
  // The one-button case uses the second button, which must keep buttonID 2. The two-button case
  // compares only from "<buttons>" on, since the part before it is covered already. The dismissals
  // have two blanks after the first word: one ends the word, the other opens the next tag.
  const Case cases[] = {
      {"message-box request, one button",
       MessageBoxRequest(FormatRequestXml(Content(100, 0, 36)), 16, u"Orvanta", u"PC1"),
       u"<?xml version=\"1.0\" ?><asyncPrintUIRequest xmlns=\"" + ns +
           u"/request\"><v1><requestOpen><messageBoxUI><title stringID =\"100\"  resourceDll=\"vlq07enu.dll\" />"
           u"<body stringID=\"1100\"  resourceDll=\"vlq07enu.dll\" /><ServiceCode code=\"\"  /><SuppliesReorderURL "
           u"code=\"\"  /><SuppliesReorderURLBodyText code=\"\"  /><helpURL URL=\"\"  /><buttons><button "
           u"stringID=\"36\"  resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons></messageBoxUI></requestOpen>"
           u"</v1></asyncPrintUIRequest> buttonStyle=16 printerNameTag=Orvanta clientComputerNameTag=PC1"},
      {"two buttons",
       FormatRequestXml(Content(105, 38, 15)).substr(FormatRequestXml(Content(105, 38, 15)).find(u"<buttons>")),
       u"<buttons><button stringID=\"38\"  resourceDll=\"vlq07enu.dll\" buttonID=\"1\"/><button stringID=\"15\"  "
       u"resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons></messageBoxUI></requestOpen></v1>"
       u"</asyncPrintUIRequest>"},
      {"an unknown message: only the tags", MessageBoxRequest(u"", 49, u"Q", u"PC"),
       u" buttonStyle=49 printerNameTag=Q clientComputerNameTag=PC"},
      {"printer action", PrinterActionDocument(101, 7, 105, u"USB001"),
       u"<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>101</Action><PrinterJobID>7"
       u"</PrinterJobID><ErrorCode>105</ErrorCode><PortName>USB001</PortName></PrinterAction>"},
      {"printer action, negative numbers and an empty port", PrinterActionDocument(6, 0, -1, u""),
       u"<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>6</Action><PrinterJobID>0"
       u"</PrinterJobID><ErrorCode>-1</ErrorCode><PortName></PortName></PrinterAction>"},
      {"dismissal with the query", DismissNotificationRequest(u"\\\\srv\\Orvanta", u"PC2", true),
       u"DismissNotification  isErrorMessageDisplayedTag=1 printerNameTag=\\\\srv\\Orvanta clientComputerNameTag=PC2"},
      {"dismissal", DismissNotificationRequest(u"\\\\srv\\Orvanta", u"PC2", false),
       u"DismissNotification  printerNameTag=\\\\srv\\Orvanta clientComputerNameTag=PC2"},
      {"button answer", ButtonReply(1),
       u"<?xml version=\"1.0\" ?><asyncPrintUIResponse xmlns=\"" + ns +
           u"/response\"><v1><requestClose><messageBoxUI><buttonID>1</buttonID></messageBoxUI></requestClose></v1>"
           u"</asyncPrintUIResponse>"},
      {"status answer", StatusReply(5),
       u"<?xml version=\"1.0\" ?><asyncPrintUIResponse xmlns=\"" + ns +
           u"/response\"><v1><requestClose><messageBoxUI><Status>5</Status></messageBoxUI></requestClose></v1>"
           u"</asyncPrintUIResponse>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as UTF-8, so that a mismatch is printed as readable text.
    EXPECT_EQ(win32::Utf16ToUtf8(c.text), win32::Utf16ToUtf8(c.expected));
  }
}

// Checks the escaping from both sides: the written form once literally, then the values an XML
// parser gives back, which must equal the texts put in.
TEST(NotificationDocuments, AttributeTextsAreEscapedAndParseBackUnchanged) {
  MessageBoxContent c = Content(105, 36, 15);
  c.serviceCode = u"a&b\"<c>";
  c.suppliesReorderUrl = u"https://shop.example/?a=1&b=2";
  // The library name goes through the same quoting as the other texts; without it the quote in the
  // name would end the attribute early.
  c.resourceDll = u"odd\"name.dll";
  const std::u16string xml = FormatRequestXml(c);
  EXPECT_NE(xml.find(u"<ServiceCode code=\"a&amp;b&quot;&lt;c&gt;\"  />"), std::u16string::npos);
  auto doc = xmltest::Parse(win32::Utf16ToUtf8(xml));
  struct Read {
    const char* query;
    const char* value;
  };
  // The request's elements stand in a default namespace, which an unprefixed XPath name does not
  // match, so the queries compare local-name(). The printer action document has no namespace and
  // is queried by its plain path below.
  const Read reads[] = {
      {"//*[local-name()='ServiceCode']/@code", "a&b\"<c>"},
      {"//*[local-name()='SuppliesReorderURL']/@code", "https://shop.example/?a=1&b=2"},
      {"//*[local-name()='title']/@resourceDll", "odd\"name.dll"},
      {"//*[local-name()='helpURL']/@URL", ""},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.query);
    auto node = xmltest::Select(doc, r.query);
    // Ends the test here, since the next line reads through the node.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(xmltest::TextOf(node.p), r.value);
  }
  // A port name with markup characters keeps the action document readable.
  auto action = xmltest::Parse(win32::Utf16ToUtf8(PrinterActionDocument(100, 1, 2, u"A&B<1>")));
  EXPECT_EQ(xmltest::TextOf(xmltest::Select(action, "/PrinterAction/PortName").p), "A&B<1>");
}

// Most requests come from the writers themselves, so this also checks that writer and reader
// agree; the remaining ones are literal texts with tags missing or values damaged.
TEST(NotificationDocuments, TheTagsAreReadFromTheEnd) {
  struct Case {
    const char* name;
    std::u16string request;
    RequestTags expected;
  };
  // Sets the fields by position in the order the structure declares them, so that each case fits
  // on a line or two.
  auto Tags = [](bool hasClient, std::u16string client, bool hasPrinter, std::u16string printer, bool dismissal,
                 bool query, bool hasStyle, std::int32_t style, std::u16string document) {
    RequestTags t;
    t.hasClientComputer = hasClient;
    t.clientComputerName = std::move(client);
    t.hasPrinter = hasPrinter;
    t.printerName = std::move(printer);
    t.dismissal = dismissal;
    t.displayedQuery = query;
    t.hasButtonStyle = hasStyle;
    t.buttonStyle = style;
    t.document = std::move(document);
    return t;
  };
  // The name "Q buttonStyle=7 x" must come back whole with style 21 from the real tag. The style
  // without digits counts as present with value 0, and 99999999999999 is held at 2147483647.
  const Case cases[] = {
      {"a request", MessageBoxRequest(u"<doc/>", 49, u"Orvanta", u"PC1"),
       Tags(true, u"PC1", true, u"Orvanta", false, false, true, 49, u"<doc/>")},
      {"a printer name holding the style tag", MessageBoxRequest(u"<d/>", 21, u"Q buttonStyle=7 x", u"PC1"),
       Tags(true, u"PC1", true, u"Q buttonStyle=7 x", false, false, true, 21, u"<d/>")},
      {"a printer name holding the client tag's text before it",
       MessageBoxRequest(u"<d/>", 16, u"clientComputerName", u"H"),
       Tags(true, u"H", true, u"clientComputerName", false, false, true, 16, u"<d/>")},
      {"only the tags", MessageBoxRequest(u"", 16, u"Q", u"PC"),
       Tags(true, u"PC", true, u"Q", false, false, true, 16, u"")},
      {"a dismissal with the query", DismissNotificationRequest(u"\\\\srv\\Q", u"PC2", true),
       Tags(true, u"PC2", true, u"\\\\srv\\Q", true, true, false, 0, u"")},
      {"a dismissal", DismissNotificationRequest(u"Q", u"PC2", false),
       Tags(true, u"PC2", true, u"Q", true, false, false, 0, u"")},
      {"no tags at all", u"<doc/>", Tags(false, u"", false, u"", false, false, false, 0, u"<doc/>")},
      {"a tag at the very start", u"clientComputerNameTag=X",
       Tags(true, u"X", false, u"", false, false, false, 0, u"")},
      {"a style without digits", u"<d/> buttonStyle=abc", Tags(false, u"", false, u"", false, false, true, 0, u"<d/>")},
      {"a style out of range", u" buttonStyle=99999999999999",
       Tags(false, u"", false, u"", false, false, true, 2147483647, u"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestTags t = ReadRequestTags(c.request);
    // RequestTags has no comparison operator, so its nine fields are compared one by one, which
    // also names the field that differs.
    EXPECT_EQ(t.hasClientComputer, c.expected.hasClientComputer);
    EXPECT_EQ(t.clientComputerName, c.expected.clientComputerName);
    EXPECT_EQ(t.hasPrinter, c.expected.hasPrinter);
    EXPECT_EQ(t.printerName, c.expected.printerName);
    EXPECT_EQ(t.dismissal, c.expected.dismissal);
    EXPECT_EQ(t.displayedQuery, c.expected.displayedQuery);
    EXPECT_EQ(t.hasButtonStyle, c.expected.hasButtonStyle);
    EXPECT_EQ(t.buttonStyle, c.expected.buttonStyle);
    EXPECT_EQ(t.document, c.expected.document);
  }
}

// Runs both readers over every answer: the one whose end tag is absent must give -1, which keeps a
// status apart from a button.
TEST(NotificationDocuments, AnswerValuesAreTheDigitBeforeTheirEndTag) {
  struct Case {
    std::u16string answer;
    std::int32_t status;
    std::int32_t button;
  };
  // "12" gives 2 because a single character is read; an end tag at the very start gives 0; with
  // two end tags the first one counts, so "7</Status>8</Status>" gives 7.
  const Case cases[] = {
      {StatusReply(5), 5, -1},
      {StatusReply(6), 6, -1},
      {ButtonReply(1), -1, 1},
      {ButtonReply(2), -1, 2},
      {u"<Status>12</Status>", 2, -1},
      {u"</Status>", 0, -1},
      {u"<Status>x</Status><buttonID>9</buttonID>", 0, 9},
      {u"7</Status>8</Status>", 7, -1},
      {u"ACK", -1, -1},
      {u"", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.answer));
    EXPECT_EQ(ExtractStatusValue(c.answer), c.status);
    EXPECT_EQ(ExtractButtonIdValue(c.answer), c.button);
  }
}

// Covers how bytes become UTF-16 units, low byte first, and where reading stops: at the first NUL
// or at the end of the bytes.
TEST(NotificationDocuments, APayloadIsReadAsTextWithinItsBytes) {
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    std::u16string text;
  };
  // The bytes 0xAC, 0x20 join to 0x20AC. For the odd size 'a', 0, 'b' the last unit has only its
  // low byte and reads as "b". The units after an inner NUL are dropped.
  const Case cases[] = {
      {"no terminator", {'A', 0, 'C', 0, 'K', 0}, u"ACK"},
      {"a terminator", {'o', 0, 'k', 0, 0, 0}, u"ok"},
      {"an odd size", {'a', 0, 'b'}, u"ab"},
      {"a single byte", {'z'}, u"z"},
      {"a NUL inside", {'a', 0, 0, 0, 'b', 0}, u"a"},
      {"a unit above the ASCII range", {0xAC, 0x20}, u"\u20AC"},
      {"nothing", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty vector may still have a non-null data pointer, so null is passed explicitly to
    // reach that case.
    EXPECT_EQ(PayloadText(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()), c.text);
  }
}

}  // namespace
