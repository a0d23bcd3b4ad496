/*
 * Checks that the colour mode survives writing and reading, and what a reader keeps when a
 * document gives it nothing to take. The same stored document serves as the expected output and as
 * input, which ties both directions together.
 */
#include "common/status/PrinterInfo3.h"

#include <gtest/gtest.h>

#include "common/status/StatusDocument_testhelper.h"
#include "trace/TraceCapture.h"

namespace {

TEST(PrinterInfo3, WritesTheColourMode) {
  CPrinterInfo3 record;
  record.PrinterStatus = 1;  // no shortcut in this form
  // The ampersand must be escaped in XML, so this text tests escaping here and unescaping in the
  // reading test.
  record.PrinterColorMode = u"Color & Mono";
  EXPECT_EQ(Utf8(record.WriteXml()), Golden("PrinterInfo3_color.xml"));
}

TEST(PrinterInfo3, ReadsTheColourModeBack) {
  CPrinterInfo3 reader;
  reader.ReadXml(Bstr(Golden("PrinterInfo3_color.xml")));
  EXPECT_EQ(reader.PrinterColorMode, u"Color & Mono");
  // The document has no state element, so the value of a new record remains.
  EXPECT_EQ(reader.PrinterStatus, 0);
}

TEST(PrinterInfo3, ReadingCases) {
  struct Case {
    const char* what;
    int status;
    std::string text;
    int expectedStatus;
    std::u16string expectedMode;
  };
  const Case cases[] = {
      {"an unavailable record keeps its colour mode", 1, Golden("PrinterInfo3_color.xml"), 1, u"old"},
      {"a document without the colour mode keeps it", 0, "<PrinterInfo3><Other>x</Other></PrinterInfo3>", 0, u"old"},
      {"a document of an unavailable printer keeps it", 0,
       "<PrinterInfo3><PrinterStatus>1</PrinterStatus><PrinterColorMode>Mono</PrinterColorMode></PrinterInfo3>", 1,
       u"old"},
      {"a state that is no number ends the reading", 0,
       "<PrinterInfo3><PrinterStatus>busy</PrinterStatus><PrinterColorMode>Mono</PrinterColorMode></PrinterInfo3>", 0,
       u"old"},
      {"another root finds nothing", 0, "<PrinterInfo><PrinterColorMode>Mono</PrinterColorMode></PrinterInfo>", 0,
       u"old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPrinterInfo3 record;
    record.PrinterStatus = c.status;
    // A marker value: finding it afterwards shows that the mode was not overwritten.
    record.PrinterColorMode = u"old";
    record.ReadXml(Bstr(c.text));
    EXPECT_EQ(record.PrinterStatus, c.expectedStatus);
    EXPECT_EQ(record.PrinterColorMode, c.expectedMode);
  }
}

TEST(PrinterInfo3, TextThatIsNotWellFormedChangesNothing) {
  // Must exist before ReadXml runs, to catch the error traced there.
  trace::TraceCapture capture;
  CPrinterInfo3 record;
  record.PrinterColorMode = u"old";
  // The root element is never closed. Both values come before that point, so a reader that stored
  // them as it went would fail the checks below.
  record.ReadXml(Bstr("<PrinterInfo3><PrinterStatus>2</PrinterStatus><PrinterColorMode>Mono</PrinterColorMode>"));
  EXPECT_EQ(record.PrinterStatus, 0);
  EXPECT_EQ(record.PrinterColorMode, u"old");
  EXPECT_TRUE(capture.HasError());
}

}  // namespace
