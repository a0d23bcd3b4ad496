// Bidirectional requests the way applications send them: from another process, through the
// spooler service, to the language monitor the spooler loaded for the queue, whose port is the
// printer emulator on a Standard TCP/IP port. One child process sends a table of request
// containers and writes each call's code and answer items into a file that the test reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CardStream.h"
#include "EmulatorTestSupport.h"
#include "Journal.h"
#include "MessageMonitor/AsyncNotify/include/vlq07AsyncNotify.h"
#include "MessageMonitor/NotificationDocuments.h"
#include "MonitorEntry.h"
#include "MonitorSpooler_testhelper.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "common/UserSession.h"
#include "common/files/FileVersionInfo.h"
#include "spooler/AsyncNotifyTestClient_testhelper.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "system/Processes.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestRoot.h"
#include "ui/WindowTable.h"
#include "win32/ComputerName.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/WideText.h"

namespace {

VLQ07_ANSWERING_CLIENT_ROLE(MessageBoxNotificationType)

using spooler::SpoolerService;
using spooler::SpoolerStore;

using monitortest::kSpoolerQueue;

// ---- the table the child sends ----
// A call is one line: the action, then per request its path, its data kind ("none", "blob",
// "string", "emptyblob") and its document (UTF-8, no tab or line end), separated by tabs. An
// action with the suffix "+retry" is sent again, half a second later, while its answer reports
// message 506 (no job can start yet), for up to a minute, as an application does. In a document
// "{PrinterJobID}" stands for the last printer job id other than 0 that an answer named.
struct Request {
  std::string path, kind = "none", document;
};
struct Call {
  std::string action;
  std::vector<Request> requests;
};

// What the child saw of one call.
struct Item {
  DWORD type = 0, reqNumber = 0, result = 0;
  std::string text;
};
struct Answer {
  DWORD code = 0;
  bool stored = false;  // a container was stored
  std::vector<Item> items;
};

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// Sends each call of the table file args[1] to the queue args[0]; writes the answers to args[2].
VLQ07_CHILD_ROLE(bidi_table) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(win32::Utf8ToUtf16(args.at(0)).c_str(), &h, &defaults)) return 2;
  std::ifstream in(args.at(1));
  std::ofstream out(args.at(2), std::ios::binary);
  std::string lastJobId = "0";
  for (std::string line; std::getline(in, line);) {
    for (std::size_t at = line.find("{PrinterJobID}"); at != std::string::npos; at = line.find("{PrinterJobID}"))
      line.replace(at, 14, lastJobId);
    const std::vector<std::string> f = Split(line);
    const std::size_t count = (f.size() - 1) / 3;
    std::vector<std::u16string> paths(count), documents(count);
    std::vector<BYTE> storage(offsetof(BIDI_REQUEST_CONTAINER, aData) +
                              sizeof(BIDI_REQUEST_DATA) * (count ? count : 1));
    auto* container = reinterpret_cast<BIDI_REQUEST_CONTAINER*>(storage.data());
    container->Version = 1;
    container->Count = static_cast<DWORD>(count);
    for (std::size_t i = 0; i < count; ++i) {
      paths[i] = win32::Utf8ToUtf16(f[1 + 3 * i]);
      documents[i] = win32::Utf8ToUtf16(f[3 + 3 * i]);
      const std::string& kind = f[2 + 3 * i];
      BIDI_REQUEST_DATA& d = container->aData[i];
      d.dwReqNumber = static_cast<DWORD>(i);
      d.pSchema = paths[i].data();
      if (kind == "string") {
        d.data.dwBidiType = BIDI_STRING;
        d.data.u.sData = documents[i].data();
      } else if (kind == "blob" || kind == "emptyblob") {
        d.data.dwBidiType = BIDI_BLOB;
        d.data.u.biData.cbBuf = kind == "blob" ? static_cast<DWORD>(documents[i].size() * 2) : 0;
        d.data.u.biData.pData = reinterpret_cast<LPBYTE>(documents[i].data());
      } else {
        d.data.dwBidiType = BIDI_NULL;
      }
    }
    std::string actionText = f[0];
    const bool retry = actionText.size() > 6 && actionText.compare(actionText.size() - 6, 6, "+retry") == 0;
    if (retry) actionText.resize(actionText.size() - 6);
    const std::u16string action = win32::Utf8ToUtf16(actionText);
    PBIDI_RESPONSE_CONTAINER response = nullptr;
    DWORD rc = SendRecvBidiData(h, action.c_str(), container, &response);
    for (int attempt = 0;
         retry && attempt < 120 && response && response->Count == 1 && response->aData[0].data.dwBidiType == BIDI_BLOB;
         ++attempt) {
      const auto& block = response->aData[0].data.u.biData;
      std::u16string text(block.cbBuf / 2, u'\0');
      std::memcpy(text.data(), block.pData, text.size() * 2);
      if (text.find(u"<ErrorCode>506</ErrorCode>") == std::u16string::npos) break;
      RouterFreeBidiResponseContainer(response);
      response = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      rc = SendRecvBidiData(h, action.c_str(), container, &response);
    }
    out << rc << '\t' << (response ? 1 : 0) << '\t' << (response ? response->Count : 0);
    for (DWORD i = 0; response && i < response->Count; ++i) {
      const BIDI_RESPONSE_DATA& d = response->aData[i];
      std::u16string text;
      if (d.data.dwBidiType == BIDI_BLOB && d.data.u.biData.pData) {
        text.resize(d.data.u.biData.cbBuf / 2);
        std::memcpy(text.data(), d.data.u.biData.pData, text.size() * 2);
        if (d.data.u.biData.cbBuf % 2) text += u"<odd>";
      } else if ((d.data.dwBidiType == BIDI_STRING || d.data.dwBidiType == BIDI_TEXT) && d.data.u.sData) {
        text = d.data.u.sData;
      }
      const std::string utf8 = win32::Utf16ToUtf8(text);
      out << '\t' << d.data.dwBidiType << '\t' << d.dwReqNumber << '\t' << d.dwResult << '\t' << Escape(utf8);
      const std::size_t open = utf8.find("<PrinterJobID>"), close = utf8.find("</PrinterJobID>");
      if (open != std::string::npos && close != std::string::npos && close > open + 14) {
        const std::string id = utf8.substr(open + 14, close - open - 14);
        if (id != "0") lastJobId = id;
      }
    }
    out << '\n';
    if (response) RouterFreeBidiResponseContainer(response);
  }
  ClosePrinter(h);
  return 0;
}

std::vector<Answer> RunTable(const std::vector<Call>& calls) {
  const std::string folder = testsupport::MakeTempFolder("bidi");
  {
    std::ofstream table(folder + "/table.txt", std::ios::binary);
    for (const Call& c : calls) {
      table << c.action;
      for (const Request& r : c.requests) table << '\t' << r.path << '\t' << r.kind << '\t' << r.document;
      table << '\n';
    }
  }
  EXPECT_EQ(testsupport::RunChild("bidi_table",
                                  {win32::Utf16ToUtf8(kSpoolerQueue), folder + "/table.txt", folder + "/answers.txt"}),
            0);
  std::vector<Answer> answers;
  std::ifstream in(folder + "/answers.txt", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Split(line);
    Answer a;
    a.code = std::stoul(f.at(0));
    a.stored = f.at(1) == "1";
    const std::size_t count = std::stoul(f.at(2));
    for (std::size_t i = 0; i < count; ++i) {
      Item item;
      item.type = std::stoul(f.at(3 + 4 * i));
      item.reqNumber = std::stoul(f.at(4 + 4 * i));
      item.result = std::stoul(f.at(5 + 4 * i));
      item.text = Unescape(f.at(6 + 4 * i));
      a.items.push_back(item);
    }
    answers.push_back(a);
  }
  EXPECT_EQ(answers.size(), calls.size());
  answers.resize(calls.size());
  return answers;
}

// The first element's name of an XML text.
std::string Root(const std::string& text) {
  for (std::size_t p = text.find('<'); p != std::string::npos; p = text.find('<', p + 1)) {
    if (p + 1 < text.size() && text[p + 1] != '?' && text[p + 1] != '!') {
      const std::size_t end = text.find_first_of(" \t\r\n/>", p + 1);
      return text.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    }
  }
  return {};
}

// The text of the first element of that name (a CDATA section's content).
std::string Element(const std::string& text, const std::string& name) {
  const std::size_t open = text.find("<" + name + ">");
  if (open == std::string::npos) return "(none)";
  const std::size_t from = open + name.size() + 2;
  const std::size_t to = text.find("</" + name + ">", from);
  if (to == std::string::npos) return "(open)";
  std::string value = text.substr(from, to - from);
  if (value.rfind("<![CDATA[", 0) == 0 && value.size() >= 12 && value.compare(value.size() - 3, 3, "]]>") == 0)
    value = value.substr(9, value.size() - 12);
  return value;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<nlohmann::json> RequestsNamed(emulator::PrinterEmulator& printer, const std::string& operation) {
  std::vector<nlohmann::json> found;
  for (const auto& entry : printer.Log().Entries()) {
    const auto colon = entry.operation.find(':');
    if (entry.operation.substr(colon == std::string::npos ? 0 : colon + 1) == operation) found.push_back(entry.members);
  }
  return found;
}

// A loopback address of this process and this start alone: another process running the same test
// (or this one repeating it while the last printer's address is not free yet) uses another.
std::string OwnAddress() {
  static int starts = 0;
  const long pid = static_cast<long>(::getpid());
  return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(2 + (starts++ % 250));
}

class MonitorBidiSpoolerTest : public monitortest::MonitorSpoolerTest {
 protected:
  // Starts the printer with the scenario, the queue on its TCP/IP port, and the spooler.
  void Start(const emulator::Scenario& scenario = emulator::DefaultScenario()) {
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    // A folder of its own: the printer numbers the cards after those it finds there.
    o.outputFolder = testsupport::MakeTempFolder("cards");
    o.scenario = scenario;
    o.dashboardPort = 0;
    o.controlPort = 0;
    address = OwnAddress();
    std::string error;
    ASSERT_TRUE(printer.Start(address, o, error)) << error;
    port = u"IP_" + win32::Utf8ToUtf16(address);
    ASSERT_EQ(spooler::AddTcpPort(port, win32::Utf8ToUtf16(address), 9100, u""), ERROR_SUCCESS);
    spooler::SpoolerOptions options;
    options.closeRetryMs = 5000;
    ASSERT_NO_FATAL_FAILURE(StartSpooler(port, options));
  }

  std::string address;
  std::u16string port;
};

TEST_F(MonitorBidiSpoolerTest, DispatchAndReadsFromAnotherProcess) {
  Start();
  const std::vector<Call> calls = {
      // 0-4: actions and paths that are not answered, and an empty container.
      {"get", {{"\\Printer.PrinterStatus:Read"}}},
      {"GetAll", {{"\\Printer.PrinterStatus:Read"}}},
      {"EnumSchema", {{"\\Printer.PrinterStatus:Read"}}},
      {"Get", {}},
      {"Get", {{"\\Printer.PrinterStatus:Read "}}},
      // 5: two requests: both answers, each with its number; the call returns the last code.
      {"Get", {{"\\Printer.SDK:Version"}, {"\\Printer.InputHopper:Get"}}},
      // 6-: the record reads.
      {"Get", {{"\\printer.printerstatus:read"}}},
      {"Get", {{"\\Printer.PrinterStatus:Read"}}},
      {"Get", {{"\\Printer.PrinterOptions:Read"}}},
      {"Get", {{"\\Printer.PrinterOptions2:Read"}}},
      {"Get", {{"\\Printer.PrinterOptions3:Read"}}},
      {"Get", {{"\\Printer.PrinterOptionsUI:Read"}}},
      {"Get", {{"\\Printer.SuppliesStatus:Read"}}},
      {"Get", {{"\\Printer.PrinterSuppliesUI:Read"}}},
      {"Get", {{"\\Printer.SuppliesStatus2:Read"}}},
      {"Get", {{"\\Printer.SuppliesStatus3:Read"}}},
      {"Get", {{"\\Printer.CounterStatus:Read"}}},
      {"Get", {{"\\Printer.CounterStatus2:Read"}}},
      {"Get", {{"\\Printer.CounterStatusUI:Read"}}},
      {"Get", {{"\\Printer.Hopper:Status:Get"}}},
      {"Get", {{"\\Printer.PrintMessages:Read"}}},
      // 21-23: job status as a string, as an empty block, as a document.
      {"Get", {{"\\Printer.JobStatus:Read", "string", "<JobStatus><PrinterJobID>5</PrinterJobID></JobStatus>"}}},
      {"Get", {{"\\Printer.JobStatus:Read", "emptyblob"}}},
      {"Get", {{"\\Printer.JobStatus:Read", "blob", "<JobStatus><PrinterJobID>5</PrinterJobID></JobStatus>"}}},
      // 24-26: barcode reads that cannot wait: job 0, no time-out, no document.
      {"Get",
       {{"\\Printer.Laminator:BarcodeRead:Get", "blob",
         "<Barcode><PrinterJobID>0</PrinterJobID><TimeoutMilliseconds>10</TimeoutMilliseconds></Barcode>"}}},
      {"Get", {{"\\Printer.Laminator:BarcodeRead:Get", "blob", "<Barcode><PrinterJobID>7</PrinterJobID></Barcode>"}}},
      {"Get", {{"\\Printer.Laminator:BarcodeRead:Get"}}},
      // 27: the activity log.
      {"Get", {{"\\Printer.ActivityLog:Get"}}},
      // 28-: Set paths that need no printer job.
      {"Set", {{"\\Printer.Print:EndJob:Set"}}},
      {"Set", {{"\\Printer.MagstripeUnit:Front:Encode", "string", "<x/>"}}},
      {"Set", {{"\\Printer.Action:Set", "string", "<PrinterAction/>"}}},
      {"Set",
       {{"\\Driver.Action:Set", "blob",
         "<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>101</Action><PrinterJobID>1234"
         "</PrinterJobID><ErrorCode>510</ErrorCode><PortName>NoSuchPort</PortName></PrinterAction>"}}},
      {"Set", {{"\\Printer.NoSuchThing:Set"}}},
      // 33: a Set container whose first request answers empty and whose second has no answer.
      {"Set", {{"\\Printer.Print:EndJob:Set"}, {"\\Printer.Locks:ChangeLockState:Set", "string", "<ChangeLocks/>"}}},
      // 34: a Get path under Set.
      {"Set", {{"\\Printer.PrinterStatus:Read"}}},
      // 35: a stripe read without a printer job: no data, and no job whose read could be awaited.
      {"Get", {{"\\Printer.MagstripeModule2:Back:Read"}}},
  };
  const std::vector<Answer> a = RunTable(calls);

  for (int i : {0, 1, 2, 4, 6}) {
    EXPECT_EQ(a[i].code, ERROR_INVALID_DATA) << i;
    EXPECT_FALSE(a[i].stored) << i;
  }
  EXPECT_EQ(a[3].code, 0u);
  EXPECT_FALSE(a[3].stored);

  // The SDK version and then the input hopper ("1" before any job).
  ASSERT_EQ(a[5].items.size(), 2u);
  EXPECT_EQ(a[5].code, 0u);
  std::string version;
  {
    WCHAR path[MAX_PATH] = {};
    HMODULE module = GetModuleHandleW(kLanguageMonitorModule);
    ASSERT_NE(module, nullptr);
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    CFileVersionInfo info;
    ASSERT_TRUE(info.Load(win32::Utf16ToUtf8(std::u16string_view(path, n))));
    version = info.QueryString("ProductVersion");
  }
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(a[5].items[0].text, "<?xml version=\"1.0\"?>\n<!--Printer SDK version xml file.-->\n<SDKVersion>" +
                                    version + "</SDKVersion>\n");
  EXPECT_EQ(a[5].items[0].reqNumber, 0u);
  EXPECT_EQ(a[5].items[0].type, BIDI_BLOB);
  EXPECT_EQ(a[5].items[1].text, "1");
  EXPECT_EQ(a[5].items[1].reqNumber, 1u);

  struct RecordCase {
    int call;
    const char* root;
  } records[] = {{7, "PrinterInfo"},       {8, "PrinterInfo"},      {9, "PrinterInfo2"},     {10, "PrinterInfo3"},
                 {11, "PrinterInfo"},      {12, "PrinterSupplies"}, {13, "PrinterSupplies"}, {14, "PrinterSupplies2"},
                 {15, "PrinterSupplies3"}, {16, "CounterStatus"},   {17, "CounterStatus2"},  {18, "CounterStatus"},
                 {19, "HopperStatus"},     {20, "PrinterStatus"},   {23, "JobStatus"}};
  for (const RecordCase& r : records) {
    SCOPED_TRACE(testing::Message() << calls[r.call].requests[0].path);
    EXPECT_EQ(a[r.call].code, 0u);
    ASSERT_EQ(a[r.call].items.size(), 1u);
    EXPECT_EQ(a[r.call].items[0].type, BIDI_BLOB);
    EXPECT_EQ(a[r.call].items[0].reqNumber, 0u);
    EXPECT_EQ(Root(a[r.call].items[0].text), r.root) << a[r.call].items[0].text;
  }
  // The supplies record in its two forms, the counters likewise.
  EXPECT_NE(a[12].items[0].text, a[13].items[0].text);
  EXPECT_NE(a[16].items[0].text, a[18].items[0].text);
  EXPECT_EQ(Element(a[20].items[0].text, "DataFromPrinter"), "  ");

  for (int i : {21, 22}) {
    EXPECT_EQ(a[i].code, ERROR_INVALID_DATA) << i;
    EXPECT_FALSE(a[i].stored) << i;
  }
  for (int i : {24, 25}) {
    ASSERT_EQ(a[i].items.size(), 1u) << i;
    EXPECT_EQ(a[i].code, 0u) << i;
    EXPECT_EQ(Element(a[i].items[0].text, "ErrorCode"), "517") << a[i].items[0].text;
    EXPECT_EQ(Element(a[i].items[0].text, "DataFromPrinter"), " ") << i;
  }
  EXPECT_EQ(a[26].code, ERROR_INVALID_DATA);
  EXPECT_FALSE(a[26].stored);
  EXPECT_EQ(a[27].code, 0u);
  ASSERT_EQ(a[27].items.size(), 1u);
  EXPECT_EQ(a[27].items[0].type, BIDI_BLOB);

  // EndJob: the empty container; an encode request that is no block: 13 and the empty container;
  // a printer action that is no block: 13 and nothing.
  EXPECT_EQ(a[28].code, 0u);
  EXPECT_TRUE(a[28].stored);
  EXPECT_TRUE(a[28].items.empty());
  EXPECT_EQ(a[29].code, ERROR_INVALID_DATA);
  EXPECT_TRUE(a[29].stored);
  EXPECT_TRUE(a[29].items.empty());
  EXPECT_EQ(a[30].code, ERROR_INVALID_DATA);
  EXPECT_FALSE(a[30].stored);
  // An answer naming no open port: nothing applied, the empty answer, the log line.
  EXPECT_EQ(a[31].code, 0u);
  EXPECT_TRUE(a[31].stored);
  EXPECT_TRUE(RequestsNamed(printer, "ResumeJob").empty());
  EXPECT_EQ(a[32].code, ERROR_INVALID_DATA);
  EXPECT_FALSE(a[32].stored);
  ASSERT_EQ(a[33].items.size(), 2u);
  EXPECT_EQ(a[33].items[0].type, BIDI_NULL);
  EXPECT_EQ(a[33].items[0].result, 0u);
  EXPECT_EQ(a[33].items[1].type, BIDI_NULL);
  EXPECT_EQ(a[33].items[1].result, ERROR_INVALID_DATA);
  EXPECT_EQ(a[33].items[1].reqNumber, 1u);
  EXPECT_EQ(a[33].code, ERROR_INVALID_DATA);
  EXPECT_EQ(a[34].code, ERROR_INVALID_DATA);
  EXPECT_FALSE(a[34].stored);
  ASSERT_EQ(a[35].items.size(), 1u);
  EXPECT_EQ(a[35].code, ERROR_CANCELLED);
  EXPECT_EQ(Element(a[35].items[0].text, "DataFromPrinter"), "  ");
  EXPECT_EQ(Element(a[35].items[0].text, "ErrorCode"), "0");
}

// The job and card requests drive a printer job outside the spooled stream, one request after
// the other as an application sends them, on a printer with an exception slot (hopper kind 0)
// that reports when each action completes.
TEST_F(MonitorBidiSpoolerTest, JobAndCardRequestsDriveAPrinterJob) {
  emulator::Scenario scenario = emulator::DefaultScenario();
  scenario.identity.options.push_back("ExceptionSlot");
  scenario.completionEvents = true;
  Start(scenario);
  const std::string stripe =
      "<magstripe><track number=\"1\"><stringData>%B1234^M\u00dcLLER^2512?</stringData></track></magstripe>";
  const std::vector<Call> calls = {
      {"Set", {{"\\Printer.Print:StartJob:Set"}}},
      {"Get", {{"\\Printer.PrintMessages:Read"}}},
      {"Set", {{"\\Printer.MagstripeUnit:Front:Encode", "blob", stripe}}},
      {"Get", {{"\\Printer.MagstripeUnit:Front:Read"}}},
      {"Set", {{"\\Printer.SmartCardUnit:Front:Park"}}},
      {"Set", {{"\\Printer.BarcodeUnit:Back:Park"}}},
      // The job's laminator barcode never comes: the wait ends after its time-out.
      {"Get",
       {{"\\Printer.Laminator:BarcodeRead:Get", "blob",
         "<Barcode><PrinterJobID>{PrinterJobID}</PrinterJobID><TimeoutMilliseconds>1500</TimeoutMilliseconds>"
         "</Barcode>"}}},
      {"Set", {{"\\Printer.Print:EndJob:Set"}}},
      // The next job starts once the printer has finished the first.
      {"Set+retry",
       {{"\\Printer.Print:StartJob:Set", "blob",
         "<StartJob><InputHopperSelection>Exception</InputHopperSelection></StartJob>"}}},
      {"Set", {{"\\Printer.SmartCardUnit:Back:Park"}}},
      {"Set", {{"\\Printer.Print:EndJob:Set"}}},
      {"Set", {{"\\CleanPrinter.Action:Set"}}},
      // While the laminator's barcode is awaited no job can start.
      {"Set", {{"\\Printer.Laminator:BarcodeReadAndVerify:Set"}}},
      {"Set", {{"\\Printer.Print:StartJob:Set"}}},
  };
  const std::vector<Answer> a = RunTable(calls);
  const std::string journal = printer.Log().Dump();
  for (int i : {0, 1, 2, 4, 5, 8, 9, 11, 12, 13}) {
    SCOPED_TRACE(testing::Message() << i << " " << calls[i].requests[0].path);
    EXPECT_EQ(a[i].code, 0u);
    ASSERT_EQ(a[i].items.size(), 1u);
    EXPECT_EQ(Root(a[i].items[0].text), "PrinterStatus");
    EXPECT_EQ(Element(a[i].items[0].text, "DataFromPrinter"), "  ");
    EXPECT_EQ(Element(a[i].items[0].text, "ErrorCode") == "506", i == 13) << a[i].items[0].text;
  }
  // The stripe read answers the tracks the printer read back from the card, those encoded on it
  // just before, the printer's "TOVLMagStripe:MagStripe" element renamed "magstripe".
  ASSERT_EQ(a[3].items.size(), 1u);
  EXPECT_EQ(a[3].code, 0u);
  EXPECT_EQ(Element(a[3].items[0].text, "DataFromPrinter"),
            "<magstripe xmlns:TOVLMagStripe=\"urn:tovl:magstripe:2010-01-19\"><track number=\"1\"><stringData>"
            "%B1234^M\u00dcLLER^2512?</stringData></track></magstripe>")
      << a[3].items[0].text;
  ASSERT_EQ(a[6].items.size(), 1u);
  EXPECT_EQ(a[6].code, 0u);
  EXPECT_EQ(Element(a[6].items[0].text, "ErrorCode"), "516") << a[6].items[0].text;
  EXPECT_EQ(Element(a[6].items[0].text, "DataFromPrinter"), " ");
  for (int i : {7, 10}) {
    EXPECT_EQ(a[i].code, 0u);
    EXPECT_TRUE(a[i].stored);
    EXPECT_TRUE(a[i].items.empty());
  }

  // What the printer was asked, in order. Without a document the job starts at the exception slot
  // (hopper 0) with the ribbon check; with one, at the hopper it names ("exception" once
  // lower-cased, the exception slot too) without the check.
  std::vector<std::string> steps;
  for (const auto& entry : printer.Log().Entries()) {
    std::string step;
    if (entry.operation == "TOVL2:StartJob4") {
      step = "StartJob exception=" + entry.members["exceptionJob"].dump() +
             " hopper=" + entry.members["inputHopper"].dump();
    } else if (entry.operation == "TOVL2:SubmitAction") {
      step = entry.members.value("type", std::string());
      for (const auto& [name, value] : entry.parameters)
        if (name == "ParkPosition" || name == "CheckPrintRibbon") step += " " + name + "=" + value;
    } else if (entry.operation == "TOVL2:SubmitData") {
      for (const auto& [type, bytes] : entry.attachments) step = "Data " + type + " " + std::to_string(bytes);
    } else if (entry.operation == "TOVL2:EndJob") {
      step = "EndJob";
    }
    if (!step.empty() && step != "DynamicEject") steps.push_back(step);
  }
  const std::vector<std::string> expected = {
      "StartJob exception=false hopper=0",
      "CheckSupplies CheckPrintRibbon=true",
      "Pick",
      "MagStripeEncode",
      "Data application/vnd.tovl.magstripe+xml " + std::to_string(stripe.size()),  // the UTF-8 bytes
      "MagStripeRead",
      "Park ParkPosition=Smartcard",
      "ParkForBarcode",
      "EndJob",
      "StartJob exception=false hopper=0",
      "Pick",
      "Park ParkPosition=Smartcard",
      "EndJob",
      "StartJob exception=true hopper=1",
      "CleaningCardProcess",
      "EndJob",
  };
  EXPECT_EQ(steps, expected) << journal;
}

template <class F>
bool WaitFor(F done, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The printer holds each of the first two cards on a condition of its own (the tracker shows a
// code once until another comes), each shown with OK and Cancel.
emulator::Scenario HeldConditionsScenario() {
  emulator::Scenario scenario = emulator::DefaultScenario();
  for (int card : {1, 2}) {
    emulator::ScenarioEvent event;
    event.card = card;
    emulator::ConditionRecord condition;
    condition.code = card == 1 ? 172 : 171;
    condition.severity = 4;  // a box with OK and Cancel
    condition.primary = true;
    event.raise = condition;
    event.untilResume = true;
    scenario.events.push_back(event);
  }
  return scenario;
}

// A job of one card.
std::string OneCard() {
  const std::string front = cardstream::SimplePackage({"Color.png", "K.png"});
  return cardstream::StreamBytes(cardstream::CardRecord(front.size()), front);
}

// The user's answer to a printer message takes the real road: the printer holds the card on a
// condition, the monitor shows the message through the notification library, whose answer comes
// back as "\Driver.Action:Set" naming the port, and the port's worker sends it to the printer.
TEST_F(MonitorBidiSpoolerTest, AUsersAnswerResumesOrCancelsThePrintersJob) {
  namespace fs = std::filesystem;
  monitortest::InstallNotifyLibrary();

  Start(HeldConditionsScenario());
  const std::string card = OneCard();

  // The user presses OK in another process: the printer gets ResumeJob for the held job and the
  // card is printed.
  const spooler::AnsweringChild ok =
      spooler::StartAnsweringChild("ok", kSpoolerQueue, win32::Utf16ToUtf8(ButtonReply(1)));
  ASSERT_GT(ok.pid, 0);
  const DWORD first = monitortest::SubmitDocument(kSpoolerQueue, card);
  ASSERT_NE(first, 0u);
  ASSERT_TRUE(WaitFor([&] { return !RequestsNamed(printer, "ResumeJob").empty(); }, 90)) << printer.Log().Dump();
  EXPECT_EQ(RequestsNamed(printer, "ResumeJob").size(), 1u);
  ASSERT_TRUE(spooler::WaitForAnsweringLines("ok", 1));
  const std::string request = spooler::AnsweringClientLines("ok")[0];
  EXPECT_NE(request.find("<title stringID =\"172\""), std::string::npos) << request;
  EXPECT_NE(request.find(" buttonStyle=49 printerNameTag="), std::string::npos) << request;
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kSpoolerQueue, 120000));
  EXPECT_EQ(spooler::StopAnsweringChild(ok), 0);

  // Cancel: the printer gets CancelJob, and the Windows job is not marked printed.
  const spooler::AnsweringChild cancel =
      spooler::StartAnsweringChild("cancel", kSpoolerQueue, win32::Utf16ToUtf8(ButtonReply(2)));
  ASSERT_GT(cancel.pid, 0);
  const DWORD second = monitortest::SubmitDocument(kSpoolerQueue, card);
  ASSERT_NE(second, 0u);
  ASSERT_TRUE(WaitFor([&] { return !RequestsNamed(printer, "CancelJob").empty(); }, 90)) << printer.Log().Dump();
  EXPECT_EQ(RequestsNamed(printer, "ResumeJob").size(), 1u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kSpoolerQueue, 120000));
  EXPECT_EQ(spooler::StopAnsweringChild(cancel), 0);
  spooler::JobOutcome outcome;
  ASSERT_TRUE(WaitFor([&] { return SpoolerStore::GetJobOutcome(second, outcome) == ERROR_SUCCESS; }, 60));
  EXPECT_EQ(outcome.status & JOB_STATUS_PRINTED, 0u) << outcome.status;
  spooler::JobOutcome firstOutcome;
  ASSERT_TRUE(WaitFor([&] { return SpoolerStore::GetJobOutcome(first, firstOutcome) == ERROR_SUCCESS; }, 60));
  EXPECT_NE(firstOutcome.status & JOB_STATUS_PRINTED, 0u) << firstOutcome.status;
  fs::remove(monitortest::DriverDirectory() + "/libvlq07AsyncNotify.so");
}

// The message box of a printer message on the console user's desktop, from the notification
// client the monitor starts (the newest whose caption names the queue; none yet: null).
std::optional<ui::TableWindow> QueueBox() {
  std::optional<ui::TableWindow> found;
  for (ui::TableWindow& w : ui::OpenWindows()) {
    const std::size_t slash = w.caption.rfind(u'\\');
    if (w.className == u"#32770" && w.caption.substr(slash == std::u16string::npos ? 0 : slash + 1) == kSpoolerQueue)
      found = std::move(w);
  }
  return found;
}

// The whole road of a printer message: the monitor starts the notification client in the console
// user's session, the client shows the box, and OK reaches the printer as ResumeJob. A box whose
// condition clears at the printer is withdrawn: the monitor dismisses it, the dismiss program
// closes it, and its close is no Cancel for the job.
TEST_F(MonitorBidiSpoolerTest, TheClientShowsTheBoxAndTheDismissProgramWithdrawsIt) {
  namespace fs = std::filesystem;
  monitortest::InstallNotifyLibrary();
  for (const char* program : {"vlq07ClientNotify", "vlq07DismissNotification"})
    fs::copy_file(testsupport::BinaryFolder() + "/" + program, monitortest::DriverDirectory() + "/" + program,
                  fs::copy_options::overwrite_existing);
  fs::copy_file(testsupport::BinaryFolder() + "/libvlq07enu.so", monitortest::DriverDirectory() + "/libvlq07enu.so",
                fs::copy_options::overwrite_existing);
  sys::SetConsoleUser("operator", 2);

  Start(HeldConditionsScenario());
  const std::string card = OneCard();

  // The box: the queue's name as its caption, the title, two line feeds and the body, OK and
  // Cancel; OK resumes the held job.
  const DWORD first = monitortest::SubmitDocument(kSpoolerQueue, card);
  ASSERT_NE(first, 0u);
  std::optional<ui::TableWindow> box;
  ASSERT_TRUE(WaitFor([&] { return (box = QueueBox()).has_value(); }, 90)) << printer.Log().Dump();
  EXPECT_EQ(box->style & ~MB_HELP, 0x50031u);  // with Help for the condition's help number
  const std::string text = win32::Utf16ToUtf8(box->text);
  EXPECT_EQ(text.rfind("Printer condition 172", 0), 0u) << text;
  EXPECT_NE(text.find("\n\n"), std::string::npos) << text;
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(box->process, &session));
  EXPECT_EQ(session, 2u) << "the client runs in the console user's session";
  ASSERT_TRUE(ui::PressButton(box->handle, IDOK));
  ASSERT_TRUE(WaitFor([&] { return !RequestsNamed(printer, "ResumeJob").empty(); }, 90)) << printer.Log().Dump();
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kSpoolerQueue, 120000));
  EXPECT_FALSE(IsWindow(box->handle));

  // The second card's condition is put right at the printer while its box is open, and the job
  // prints; then the box is withdrawn as the notification library withdraws one: the client runs
  // the dismiss program, which closes it, and its close cancels nothing.
  const DWORD second = monitortest::SubmitDocument(kSpoolerQueue, card);
  ASSERT_NE(second, 0u);
  ASSERT_TRUE(WaitFor([&] { return (box = QueueBox()).has_value(); }, 90)) << printer.Log().Dump();
  EXPECT_EQ(win32::Utf16ToUtf8(box->text).rfind("Ribbon out (condition 171)", 0), 0u);
  const HWND withdrawn = box->handle;
  ASSERT_TRUE(printer.Model().ResumeJob("", 0));
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kSpoolerQueue, 120000));
  spooler::JobOutcome outcome;
  ASSERT_TRUE(WaitFor([&] { return SpoolerStore::GetJobOutcome(second, outcome) == ERROR_SUCCESS; }, 60));
  EXPECT_NE(outcome.status & JOB_STATUS_PRINTED, 0u) << outcome.status;
  HMODULE library =
      LoadLibraryW(win32::Utf8ToUtf16(monitortest::DriverDirectory() + "/libvlq07AsyncNotify.so").c_str());
  ASSERT_NE(library, nullptr);
  auto dismiss = reinterpret_cast<DismissMessageFunction>(GetProcAddress(library, "DismissMessage"));
  ASSERT_NE(dismiss, nullptr);
  DismissRequest request{};
  std::copy(box->caption.begin(), box->caption.end(), request.printerName);
  WCHAR host[256] = {};
  DWORD size = 255;
  GetComputerNameExW(ComputerNameDnsHostname, host, &size);
  std::copy(host, host + size, request.clientComputerName);
  dismiss(&request);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(withdrawn); }, 90)) << "the box was not withdrawn";
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kSpoolerQueue, 120000));
  EXPECT_TRUE(RequestsNamed(printer, "CancelJob").empty()) << printer.Log().Dump();
  FreeLibrary(library);
  StopClientNotify();
  fs::remove(monitortest::DriverDirectory() + "/libvlq07AsyncNotify.so");
}

}  // namespace
