// The PrinterStatus and JobStatus documents: their exact text, printer data that XML cannot carry
// as it came, and requests that name no job.
#include "PrinterStatusDocument.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "JobStatusDocument.h"
#include "MonitorTests_testhelper.h"
#include "testsupport/ReadFile_testhelper.h"
#include "trace/TraceCapture.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace {

using monitortest::kClient;

// Compares the whole text, since readers may depend on the layout. Empty values still produce
// their elements: ErrorString as an opening and closing tag, DataFromPrinter as an empty CDATA
// section.
TEST(PrinterStatusDocument, NothingToReport) {
  PrinterStatusValues values;
  values.clientId = kClient;
  EXPECT_EQ(win32::Utf16ToUtf8(BuildPrinterStatusXml(values)),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!--Printer status xml.-->\n"
                        "<PrinterStatus>\n"
                        "\t<ClientID>") +
                kClient +
                "</ClientID>\n"
                "\t<WindowsJobID>0</WindowsJobID>\n"
                "\t<PrinterJobID>0</PrinterJobID>\n"
                "\t<ErrorCode>0</ErrorCode>\n"
                "\t<ErrorSeverity>0</ErrorSeverity>\n"
                "\t<ErrorString></ErrorString>\n"
                "\t<DataFromPrinter><![CDATA[]]></DataFromPrinter>\n"
                "</PrinterStatus>\n");
}

// Whatever the printer sent, the document parses and gives back the text as far as XML can carry it.
TEST(PrinterStatusDocument, PrinterDataAlwaysGivesAWellFormedDocument) {
  struct Case {
    std::string data;
    std::string readBack;
  };
  // The literals are split before "e" because a hex escape would otherwise swallow it as another
  // digit. The length 9 is given because the text holds a zero byte that would end it early. That
  // row loses its carriage return when parsed, since XML reads CR LF as one line feed. In the last
  // row the two bad bytes give two U+FFFD.
  const Case cases[] = {
      {"plain", "plain"},
      {"<a>]]>&</a>", "<a>]]>&</a>"},
      {"]]>]]>", "]]>]]>"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
      {std::string("a\0b\x01\x1F\tc\r\n", 9),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\tc\n"},
      {"bad \xFF\xC3 bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readBack);
    PrinterStatusValues values;
    values.clientId = kClient;
    values.errorString = u"Ribbon \u00FCber & <out>";
    values.dataFromPrinter = c.data;
    const std::string text = win32::Utf16ToUtf8(BuildPrinterStatusXml(values));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str())) << text;
    const pugi::xml_node root = document.child("PrinterStatus");
    // Only CDATA sections carry the data.
    std::string readBack;
    // A "]]>" in the data leaves several CDATA sections, so reading only the first child would
    // return just part of the text. Joining them must give the original back.
    for (const pugi::xml_node part : root.child("DataFromPrinter").children()) {
      EXPECT_EQ(part.type(), pugi::node_cdata);
      readBack += part.value();
    }
    EXPECT_EQ(readBack, c.readBack);
    EXPECT_EQ(std::string(root.child("ErrorString").child_value()),
              "Ribbon \xC3\xBC"
              "ber & <out>");
  }
}

TEST(PrinterStatusDocument, DebugCopy) {
  const std::filesystem::path folder = win32::MapPath("c:\\XPSDriverLog");
  // Removing the folder makes the first save fail. That must leave an error in the trace, while
  // the document is still returned.
  std::filesystem::remove_all(folder);
  PrinterStatusValues values;
  values.errorCode = 504;
  {
    trace::TraceCapture capture;
    EXPECT_FALSE(BuildPrinterStatusXml(values, u"c:\\XPSDriverLog\\PrinterStatus.xml").empty());
    EXPECT_TRUE(capture.HasError());
  }
  std::filesystem::create_directories(folder);
  const std::string text = win32::Utf16ToUtf8(BuildPrinterStatusXml(values, u"c:\\XPSDriverLog\\PrinterStatus.xml"));
  // The file holds the same bytes as the returned text in UTF-8, so the debug copy shows exactly
  // what the caller got.
  EXPECT_EQ(testsupport::ReadFileBytes((folder / "PrinterStatus.xml").string()), text);
  const std::string job = BuildJobStatusXml({}, u"c:\\XPSDriverLog\\JobStatus.xml");
  EXPECT_EQ(testsupport::ReadFileBytes((folder / "JobStatus.xml").string()), job);
  std::filesystem::remove_all(folder);
}

// Without a job entry the state is NotAvailable and the restart count 0, while the requested
// printer job id is still echoed. Unlike the status document, the declaration names no encoding.
TEST(JobStatusDocument, AnswerText) {
  JobStatusValues values;
  values.clientId = kClient;
  values.printerJobId = 1234;
  EXPECT_EQ(BuildJobStatusXml(values), std::string("<?xml version=\"1.0\"?>\n"
                                                   "<!--Job status xml file.-->\n"
                                                   "<JobStatus>\n"
                                                   "\t<ClientID>") +
                                           kClient +
                                           "</ClientID>\n"
                                           "\t<WindowsJobID>0</WindowsJobID>\n"
                                           "\t<PrinterJobID>1234</PrinterJobID>\n"
                                           "\t<JobState>NotAvailable</JobState>\n"
                                           "\t<JobRestartCount>0</JobRestartCount>\n"
                                           "</JobStatus>\n");
}

TEST(JobStatusDocument, RequestsThatNameNoJobLeaveTheIdAlone) {
  struct Case {
    std::u16string request;
    std::int32_t id;
  };
  // Spaces around the number are accepted. Text that isn't XML, an unclosed root, another root
  // name, a missing element, a word instead of a number and an empty request leave the id as it
  // was. So does 99999999999, which is above the 32-bit limit of 2147483647.
  const Case cases[] = {
      {u"<JobStatus><PrinterJobID>1234</PrinterJobID></JobStatus>", 1234},
      {u"<?xml version=\"1.0\"?><JobStatus><PrinterJobID> 77 </PrinterJobID></JobStatus>", 77},
      {u"abc", 0},
      {u"<JobStatus><PrinterJobID>1234</PrinterJobID>", 0},
      {u"<JobStatus><Other>5</Other></JobStatus>", 0},
      {u"<Foo><PrinterJobID>5</PrinterJobID></Foo>", 0},
      {u"<JobStatus><PrinterJobID>none</PrinterJobID></JobStatus>", 0},
      {u"<JobStatus><PrinterJobID>99999999999</PrinterJobID></JobStatus>", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.request));
    trace::TraceCapture capture;
    // Set anew for each row, so an id read from an earlier request can't hide a row that leaves it
    // untouched.
    std::int32_t id = 0;
    ReadJobStatusRequest(c.request, id);
    EXPECT_EQ(id, c.id);
  }
}

TEST(JobStatusDocument, StateWords) {
  struct Case {
    bool hasEntry;
    bool kiosk;
    std::uint32_t kioskStatus;
    std::uint32_t result;
    const char* word;
  };
  // The checks run in order: without an entry the word is NotAvailable whatever else is set. On a
  // kiosk, status 1 or 2 wins over the result; without a kiosk the same status is ignored, and
  // result 0 gives JobSucceeded. Results 1 and 2 mean failed and cancelled, and other numbers such
  // as 7 or 100 count as still active.
  const Case cases[] = {
      {false, true, 1, 0, "NotAvailable"},    {true, true, 1, 0, "CardReadyToRetrieve"},
      {true, true, 2, 0, "CardNotRetrieved"}, {true, false, 1, 0, "JobSucceeded"},
      {true, true, 0, 2, "JobCancelled"},     {true, false, 0, 1, "JobFailed"},
      {true, false, 0, 100, "JobActive"},     {true, false, 0, 7, "JobActive"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(JobStateWord(c.hasEntry, c.kiosk, c.kioskStatus, c.result), c.word)
        << c.hasEntry << c.kiosk << c.kioskStatus << c.result;
}

}  // namespace
