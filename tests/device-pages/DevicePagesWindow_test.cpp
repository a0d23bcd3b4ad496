// The device pages in the Qt window: the printer emulator on a Standard TCP/IP port, the real
// language monitor loaded by the spooler of this process, and the six pages added to one sheet as
// the OEM UI object adds them. Each page is shown and saved as a screenshot; then the printer is
// paused through the emulator's control interface and "Ask Printer for Update" sees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "MonitorPrinters_testhelper.h"
#include "ScenarioLoader.h"
#include "TestPrinter_testhelper.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/TestRoot.h"
#include "ui/AboutPage.h"
#include "ui/CardCountsPropertyPage.h"
#include "ui/DevicePages_testhelper.h"
#include "ui/Frontend.h"
#include "ui/HopperStatusPage.h"
#include "ui/PrinterStatusPage.h"
#include "ui/PropertySheetHost.h"
#include "ui/SuppliesPage.h"
#include "ui/qt/QtFrontend.h"
#include "win32/FakeClock.h"
#include "win32/Module.h"

namespace {

constexpr char16_t kSpoolerQueue[] = u"Orvanta";

QWidget* SheetWindow(HWND sheet) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->property(kQtSheetProperty).value<quintptr>() == reinterpret_cast<quintptr>(sheet) && !w->isHidden())
      return w;
  return nullptr;
}

// The text the window shows for the control.
QString ShownText(HWND sheet, HWND control) {
  QWidget* window = SheetWindow(sheet);
  if (!window) return {};
  for (QLabel* label : window->findChildren<QLabel*>())
    if (label->property(kQtControlProperty).value<quintptr>() == reinterpret_cast<quintptr>(control))
      return label->text();
  return {};
}

std::string OwnAddress() {
  static int starts = 0;
  const long pid = static_cast<long>(::getpid());
  return "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + "." +
         std::to_string(2 + (starts++ % 250));
}

struct Pages {
  std::vector<CDocPropertyPage*> pages;
};

LONG AddPages(PROPSHEETUI_INFO* info, LPARAM) {
  if (info->Reason != PROPSHEETUI_REASON_INIT) return 1;
  for (CDocPropertyPage* page : reinterpret_cast<Pages*>(info->lParamInit)->pages)
    if (FAILED(page->AddPage(info))) return -1;
  return 1;
}

class DevicePagesWindowTest : public ::testing::Test {
 protected:
  // The monitor's and the printer's waits run on virtual time: a status cycle of seconds passes
  // at once. Installed first, it outlives every thread that waits on it.
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};

  void TearDown() override {
    spooler::SpoolerService::Stop();
    printer.Stop();
  }
  // The monitor for the driver "Orvanta" and the queue on the port with bidirectional support;
  // then the spooler of this process.
  void StartSpooler(const std::u16string& port) {
    ASSERT_NO_FATAL_FAILURE(monitorpages::InstallMonitorDriver());
    ASSERT_NO_FATAL_FAILURE(monitorpages::AddMonitorQueue(kSpoolerQueue, port));
    ASSERT_EQ(spooler::SpoolerService::Start(spooler::SpoolerOptions{}), ERROR_SUCCESS);
  }

  void StartPrinter(const std::string& scenarioFile) {
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    o.outputFolder = testsupport::MakeTempFolder("cards");
    std::string error;
    ASSERT_TRUE(emulator::LoadScenarioFile(scenarioFile, o.scenario, error)) << error;
    o.dashboardPort = 0;
    o.controlPort = 0;
    address = OwnAddress();
    ASSERT_TRUE(printer.Start(address, o, error)) << error;
    const std::u16string port = u"IP_" + win32::Utf8ToUtf16(address);
    ASSERT_EQ(spooler::AddTcpPort(port, win32::Utf8ToUtf16(address), 9100, u""), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(StartSpooler(port));
  }
  // A request of the emulator's control interface; its answer.
  std::string Control(const std::string& route, const std::string& body) {
    const std::string request =
        "POST " + route + " HTTP/1.1\r\nHost: " + address +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    return emulatortest::RawExchange(address, printer.ControlPort(), request);
  }

  std::string address;
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
};

TEST_F(DevicePagesWindowTest, TheSixPagesShowThePrinterAndAnUpdateSeesItPaused) {
  ASSERT_NO_FATAL_FAILURE(StartPrinter(testsupport::SourceFolder() + "/src/ui/testdata/six_input_hoppers.json"));
  ASSERT_TRUE(ui::RequestWindows());
  const Vlq07UiFrontend* frontend = ui::Frontend();
  ASSERT_NE(frontend, nullptr);
  HMODULE plugin = LoadLibraryW(u"vlq07UI.dll");
  ASSERT_NE(plugin, nullptr);
  HANDLE queue = nullptr;
  ASSERT_TRUE(OpenPrinterW(kSpoolerQueue, &queue, nullptr));

  // The pages as the OEM UI object makes and binds them.
  printdriver::FakeOemDriverUI driver;
  std::u16string name = kSpoolerQueue;
  driver.Param()->hPrinter = queue;
  driver.Param()->pPrinterName = name.data();
  std::array<BYTE, 88> part{};
  CUiProperties model(reinterpret_cast<POEM_DMEXTRAHEADER>(part.data()), CPrinterInfo(), false);
  model.SetDefaults();
  CPrinterStatusPage status(queue, name);
  CHopperStatusPage hoppers(queue, name);
  CSuppliesPage supplies(queue, name, 1);
  CCardCountsPropertyPage counts(queue, name, 1);
  CLanguagePage language(queue, name);
  CAboutPage about;
  Pages pages{{&status, &hoppers, &supplies, &counts, &language, &about}};
  for (CDocPropertyPage* page : pages.pages) {
    page->SetDriverUI(&driver);
    page->SetOemCuiParam(driver.Param());
    page->SetUiProperties(&model);
  }

  struct Seen {
    std::u16string status, port, hopperType, hopperState, ribbonRemaining, completed, paused;
    QString pausedWidget;
    std::vector<std::u16string> information, hopperList, boxes;
    int statusIcon = -1, pausedIcon = -1, hopperIcon = -1;
    bool updateDisabledDuring = false;
    std::vector<std::string> shots;
  } seen;
  const char* const shotNames[] = {"printer-status.png", "hopper-status.png", "supplies.png",
                                   "card-counts.png",    "language.png",      "about.png"};
  bool driven = false;
  ui::PropertySheetHost host([&](ui::PropertySheetHost& sheet) {
    ASSERT_EQ(sheet.PageCount(), 6);
    ASSERT_TRUE(frontend->showSheet(sheet.Sheet()));
    for (int page = 0; page < 6; ++page) {
      ASSERT_TRUE(sheet.Show(page));
      frontend->processEvents();
      switch (page) {
        case 0:
          seen.status = sheet.Text(kStatusStatusText);
          seen.port = sheet.Text(kStatusPortText);
          seen.information = sheet.Items(kStatusInformationList);
          seen.statusIcon = devicepages::ShownIcon(sheet.State(kStatusIcon), {172, 175, 160, 171, 170, 185});
          break;
        case 1:
          seen.hopperList = sheet.Items(kHopperList);
          seen.hopperType = sheet.Text(kHopperTypeText);
          seen.hopperState = sheet.Text(kHopperStateText);
          seen.hopperIcon = devicepages::ShownIcon(sheet.State(kHopperIcon), {172, 175});
          break;
        case 2: seen.ribbonRemaining = sheet.Text(kRibbonRow.remaining); break;
        case 3: seen.completed = sheet.Text(kCountsCompletedCurrent); break;
        default: break;
      }
      const std::string path = testsupport::TestOutputFolder() + "/" + shotNames[page];
      if (frontend->saveScreenshot(sheet.Sheet(), path.c_str()) && !QImage(QString::fromStdString(path)).isNull())
        seen.shots.push_back(shotNames[page]);
    }
    // The activity log of a ready printer: one box, with the place the monitor stored it.
    ASSERT_TRUE(sheet.Show(0));
    ASSERT_TRUE(sheet.Click(kStatusDownloadLogButton));
    for (const ui::MessageBoxRecord& box : sheet.MessageBoxes()) seen.boxes.push_back(box.text);
    // Paused through the control interface; the update asks the monitor again.
    EXPECT_NE(Control("/states", "{\"printerState\": 3}").find("\"ok\""), std::string::npos);
    ASSERT_TRUE(sheet.Show(0));
    // The monitor learns the state at its next status cycle: ask until the page shows it, as a
    // person presses the button again.
    for (int press = 0; press < 200 && sheet.Text(kStatusStatusText) != u"Paused"; ++press)
      ASSERT_TRUE(sheet.Click(kUpdateButtonId));
    frontend->processEvents();
    seen.paused = sheet.Text(kStatusStatusText);
    seen.pausedWidget = ShownText(sheet.Sheet(), sheet.Surface().Control(kStatusStatusText));
    seen.pausedIcon = devicepages::ShownIcon(sheet.State(kStatusIcon), {172, 175, 160, 171, 170, 185});
    const std::string path = testsupport::TestOutputFolder() + "/printer-status-paused.png";
    if (frontend->saveScreenshot(sheet.Sheet(), path.c_str())) seen.shots.push_back("printer-status-paused.png");
    ASSERT_TRUE(sheet.Cancel());
    driven = true;
  });
  DWORD result = 0;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, AddPages, reinterpret_cast<LPARAM>(&pages), &result), CPSUI_CANCEL);
  EXPECT_TRUE(driven);
  ClosePrinter(queue);

  EXPECT_EQ(seen.status, u"Ready");
  EXPECT_EQ(seen.statusIcon, 172);
  EXPECT_EQ(seen.port, u"Network - " + win32::Utf8ToUtf16(address));
  // The scenario's model and the emulator's firmware, through the monitor's options answer.
  ASSERT_GE(seen.information.size(), 4u);
  EXPECT_EQ(seen.information[0], u"Model: CX7 Retransfer");
  EXPECT_EQ(seen.information[2], u"Firmware Version: Q7.19.2-0");
  const auto listed = [&](const std::u16string& line) {
    return std::find(seen.information.begin(), seen.information.end(), line) != seen.information.end();
  };
  EXPECT_TRUE(listed(u"Magnetic Stripe Option: JIS, JIS"));
  EXPECT_TRUE(listed(u"Duplex Option: Installed"));
  // The monitor's hoppers, the exception slot after them; the first input hopper is empty and
  // its type comes as "Input".
  EXPECT_EQ(seen.hopperList, (std::vector<std::u16string>{u"1", u"2", u"3", u"4", u"5", u"6", u"Exception"}));
  EXPECT_EQ(seen.hopperType, u"Input");
  EXPECT_EQ(seen.hopperState, u"Empty");
  EXPECT_EQ(seen.hopperIcon, 175);
  EXPECT_EQ(seen.ribbonRemaining, u"80 %");
  EXPECT_EQ(seen.completed, u"0");
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].rfind(u"Activity log downloaded successfully to: ", 0), 0u)
      << win32::Utf16ToUtf8(seen.boxes[0]);
  EXPECT_GT(seen.boxes[0].size(), std::u16string(u"Activity log downloaded successfully to: ").size());
  EXPECT_EQ(seen.paused, u"Paused");
  EXPECT_EQ(seen.pausedWidget, QString("Paused"));
  EXPECT_EQ(seen.pausedIcon, 171);
  EXPECT_EQ(seen.shots.size(), 7u);
  FreeLibrary(plugin);
}

}  // namespace
