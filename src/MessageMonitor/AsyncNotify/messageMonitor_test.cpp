// The message model: its tables, the request document it writes for each severity, and what a
// copy keeps.
#include "messageMonitor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "MessageMonitor/NotificationDocuments.h"
#include "win32/WideText.h"

namespace {

TEST(MessageMonitor, TheMessageTableHoldsItsNumbersWithTheirStringIdentifiers) {
  // A set drops duplicates, so its size equals the row count only if no number occurs twice.
  std::set<std::int32_t> numbers;
  for (const MessageStringRow& row : MessageStringTable) {
    EXPECT_EQ(row.titleStringId, row.messageNumber);
    EXPECT_EQ(row.bodyStringId, 1000 + row.messageNumber);
    numbers.insert(row.messageNumber);
  }
  EXPECT_EQ(numbers.size(), kMessageStringCount);
  struct Case {
    std::int32_t number;
    bool present;
  };
  // The cases sit on the edges of ranges and in the gaps between them: 299, 302, 519 and 522 are
  // missing inside the table's span, while 99 and 531 lie just outside it.
  const Case cases[] = {{99, false},  {100, true},  {247, true}, {248, false}, {275, true}, {298, true},
                        {299, false}, {302, false}, {329, true}, {330, false}, {343, true}, {348, true},
                        {500, true},  {519, false}, {520, true}, {522, false}, {530, true}, {531, false}};
  for (const Case& c : cases) EXPECT_EQ(numbers.count(c.number) == 1, c.present) << c.number;
}

TEST(MessageMonitor, EachSeverityGivesItsButtonsStyleAndActions) {
  struct Case {
    std::int32_t severity;
    const char* buttons;  // the buttons element of the request
    std::int32_t style;
    std::int32_t action1;
    std::int32_t action2;
  };
  // Styles are the decimal OR of buttons and icon: 16 is 0x10, 21 is 0x5 | 0x10 and 49 is 0x1 |
  // 0x30. Severities 1 and 2 show a single button, which still has buttonID 2. The double spaces
  // belong to the expected text, as the comparison is exact.
  const Case cases[] = {
      {1, "<buttons><button stringID=\"36\"  resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons>", 16, 100, 100},
      {2, "<buttons><button stringID=\"36\"  resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons>", 16, 100, 100},
      {3,
       "<buttons><button stringID=\"38\"  resourceDll=\"vlq07enu.dll\" buttonID=\"1\"/><button stringID=\"15\"  "
       "resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons>",
       21, 102, 100},
      {4,
       "<buttons><button stringID=\"36\"  resourceDll=\"vlq07enu.dll\" buttonID=\"1\"/><button stringID=\"15\"  "
       "resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons>",
       49, 101, 100},
      {5,
       "<buttons><button stringID=\"36\"  resourceDll=\"vlq07enu.dll\" buttonID=\"1\"/><button stringID=\"15\"  "
       "resourceDll=\"vlq07enu.dll\" buttonID=\"2\"/></buttons>",
       49, 101, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.severity);
    CMessageMonitor monitor(u"Orvanta", 7, 105, c.severity, u"USB001");
    // The expected documents name this library, so a different language library would make all of
    // them differ; this check shows that cause first.
    EXPECT_EQ(monitor.ResourceLibraryName(), u"vlq07enu.dll");
    const std::string request =
        win32::Utf16ToUtf8(monitor.BuildRequest(u"Orvanta", 105, c.severity, u"S1", u"", u"", u"42"));
    const std::size_t at = request.find("<buttons>");
    // Must hold before substr is called, which throws for a start position of npos.
    ASSERT_NE(at, std::string::npos);
    // The 10 is the length of the closing tag, so the cut includes it.
    EXPECT_EQ(request.substr(at, request.find("</buttons>") + 10 - at), c.buttons);
    EXPECT_NE(request.find("<title stringID =\"105\"  resourceDll=\"vlq07enu.dll\" />"), std::string::npos);
    // Body text identifiers lie 1000 above the message number, here 105.
    EXPECT_NE(request.find("<body stringID=\"1105\""), std::string::npos);
    EXPECT_NE(request.find("<ServiceCode code=\"S1\"  />"), std::string::npos);
    EXPECT_NE(request.find("<helpURL URL=\"42\"  />"), std::string::npos);
    EXPECT_EQ(SeverityToButtonStyle(c.severity), c.style);
    const SeverityRow& row = SeverityTable[static_cast<std::size_t>(c.severity - 1)];
    EXPECT_EQ(row.button1Action, c.action1);
    EXPECT_EQ(row.button2Action, c.action2);
  }
  // The values next to both ends of the valid range, and -1, which a MessageEntry holds before its
  // severity is known.
  for (std::int32_t severity : {-1, 0, 6}) {
    EXPECT_FALSE(isSeverityValid(severity));
    EXPECT_EQ(SeverityToButtonStyle(severity), 0);
  }
}

TEST(MessageMonitor, AMessageTheTableLacksGivesAnEmptyDocument) {
  // The constructor accepts a number that the table lacks; only BuildRequest looks it up. The
  // second call shows that the lookup uses its own argument and not the number given here.
  CMessageMonitor monitor(u"Orvanta", 7, 531, 4, u"USB001");
  EXPECT_EQ(monitor.BuildRequest(u"Orvanta", 531, 4, u"", u"", u"", u""), u"");
  EXPECT_EQ(monitor.BuildRequest(u"Orvanta", 99, 4, u"", u"", u"", u""), u"");
}

TEST(MessageMonitor, ACopyHasNoResourceLibraryName) {
  CMessageMonitor monitor(u"Orvanta", 7, 105, 4, u"USB001");
  // The original does have a library name, as the severity test shows, so an empty one here comes
  // from the copying.
  const CMessageMonitor copy(monitor);
  EXPECT_EQ(copy.ResourceLibraryName(), u"");
  // No answer has been processed, so the copied action is still its initial 0.
  EXPECT_EQ(copy.Action(), 0);
}

}  // namespace
