// The class driver's sheets in the real Qt window under a virtual X server: the printing
// preferences of a queue with the test plug-in, driven through the sheet host as a person would,
// must show their tabs and combo boxes as the pages hold them; OK stores the user's devmode,
// Cancel nothing. The program of ./run properties saves its first page, "Advanced".
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "ui/Frontend.h"
#include "ui/PropertySheetHost.h"
#include "ui/qt/QtFrontend.h"
#include "win32/WinError.h"

namespace {

using printdriver::test::TestPlugin;

constexpr char16_t kQueue[] = u"Orvanta Window";
constexpr int kFirstLabel = 2000;
constexpr int kFirstCombo = 2100;

QString ToQt(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* SheetWindow(HWND sheet) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->property(kQtSheetProperty).value<quintptr>() == reinterpret_cast<quintptr>(sheet) && !w->isHidden())
      return w;
  return nullptr;
}

QComboBox* ComboOf(HWND sheet, HWND control) {
  QWidget* window = SheetWindow(sheet);
  if (!window) return nullptr;
  for (QComboBox* combo : window->findChildren<QComboBox*>())
    if (combo->property(kQtControlProperty).value<quintptr>() == reinterpret_cast<quintptr>(control)) return combo;
  return nullptr;
}

class ClassDriverWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::RequestWindows());
    frontend = ui::Frontend();
    ASSERT_NE(frontend, nullptr);
    ASSERT_TRUE(plugin.Loaded());
    ASSERT_EQ(printdriver::test::InstallTestPluginQueue(kQueue, description), "");
    ASSERT_TRUE(OpenPrinterW(kQueue, &printer, nullptr));
  }
  void TearDown() override {
    if (printer) ClosePrinter(printer);
  }

  // The row of "Advanced" whose label is the text, or -1.
  static int Row(ui::PropertySheetHost& h, const std::u16string& label) {
    for (int row = 0; row < 64; ++row)
      if (h.Visible(kFirstLabel + row) && h.Text(kFirstLabel + row) == label) return row;
    return -1;
  }
  // The combo box of the row as the window shows it: its index (-2 when there is no widget).
  int ShownSelection(ui::PropertySheetHost& h, int row) {
    frontend->processEvents();
    QComboBox* combo = ComboOf(h.Sheet(), h.Surface().Control(kFirstCombo + row));
    return combo ? combo->currentIndex() : -2;
  }
  std::vector<BYTE> UserDevMode() { return printdriver::test::UserDevMode(printer); }
  LONG Selection(const std::vector<BYTE>& dm, const char* keyword) const {
    return printdriver::GetSelection(*description, dm, description->IndexOf(keyword));
  }

  const Vlq07UiFrontend* frontend = nullptr;
  TestPlugin plugin;
  std::shared_ptr<const printdriver::DriverDescription> description;
  HANDLE printer = nullptr;
};

TEST_F(ClassDriverWindowTest, PreferencesShowAdvancedAndThePluginsPageAndOkStoresTheChoice) {
  QStringList tabs;
  int halftone = 0, debow = -1, flip = -1, debowShown = -2, flipShown = -2;
  bool saved = false;
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    ASSERT_TRUE(frontend->showSheet(h.Sheet()));
    frontend->processEvents();
    QWidget* window = SheetWindow(h.Sheet());
    ASSERT_NE(window, nullptr);
    auto* tabWidget = window->findChild<QTabWidget*>(kQtTabsName);
    ASSERT_NE(tabWidget, nullptr);
    for (int i = 0; i < tabWidget->count(); ++i) tabs << tabWidget->tabText(i);
    halftone = Row(h, u"Halftoning");
    debow = Row(h, u"Debow card");
    flip = Row(h, u"Rotate front 180");
    ASSERT_GE(debow, 0);
    ASSERT_GE(flip, 0);
    ASSERT_TRUE(h.Choose(kFirstCombo + debow, 1));
    debowShown = ShownSelection(h, debow);
    // The plug-in's page ticks its box; the plug-in tells the class driver, "Advanced" follows.
    ASSERT_TRUE(h.Show(1));
    ASSERT_TRUE(h.Click(1003));
    ASSERT_TRUE(h.Show(0));
    flipShown = ShownSelection(h, flip);
    const std::string path = testsupport::TestOutputFolder() + "/preferences.png";
    saved = frontend->saveScreenshot(h.Sheet(), path.c_str()) && !QImage(QString::fromStdString(path)).isNull();
    h.Ok();
  });
  EXPECT_TRUE(PrintingPreferences(nullptr, printer));
  EXPECT_EQ(tabs, (QStringList{ToQt(u"Advanced"), ToQt(u"One check")}));
  EXPECT_EQ(halftone, -1) << "the item the plug-in hid is not on Advanced";
  EXPECT_EQ(debowShown, 1);
  EXPECT_EQ(flipShown, 1) << "the plug-in's DrvUpdateUISetting shows on Advanced";
  EXPECT_TRUE(saved);

  const std::vector<BYTE> stored = UserDevMode();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(Selection(stored, "JobDebowCard"), 1);
  EXPECT_EQ(Selection(stored, "PageFlipFront"), 1);
}

TEST_F(ClassDriverWindowTest, CancelInTheWindowStoresNothing) {
  ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
    ASSERT_TRUE(frontend->showSheet(h.Sheet()));
    const int debow = Row(h, u"Debow card");
    ASSERT_GE(debow, 0);
    h.Choose(kFirstCombo + debow, 1);
    frontend->processEvents();
    h.Cancel();
  });
  EXPECT_TRUE(PrintingPreferences(nullptr, printer));
  EXPECT_TRUE(UserDevMode().empty());
}

// The program of ./run properties, run as a person runs it with --screenshot.
int RunProperties(const std::string& arguments, std::string& output) {
  const std::string command = testsupport::BinaryFolder() + "/vlq07-properties " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return ::pclose(pipe);
}

// The printer properties open on the plug-in's first device page (the class driver's items are all
// hidden there, so the sheet has no "Advanced"), the document properties on "Advanced".
TEST(PropertiesProgram, SavesEachSheetsFirstPageAndNamesBadArguments) {
  struct Case {
    const char* arguments;
    int status;
    const char* says;
  };
  const std::string shot = testsupport::TestOutputFolder() + "/properties.png";
  const std::string documentShot = testsupport::TestOutputFolder() + "/properties-document.png";
  const Case cases[] = {
      {"Orvanta --screenshot ", 0, "page \"Printer Status\" saved to "},
      {"Orvanta --document --screenshot ", 0, "page \"Advanced\" saved to "},
      {"Nobody --screenshot ", 1, "the queue \"Nobody\" cannot be opened"},
      {"--colour", 2, "unknown option --colour"},
      {"Orvanta --screenshot /nonexistent-folder/x.png", 1, "its folder does not exist"},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    const bool wantsShot = arguments.back() == ' ';
    const std::string path = arguments.find("--document") != std::string::npos ? documentShot : shot;
    if (wantsShot) arguments += path;
    SCOPED_TRACE(arguments);
    if (c.status == 0) std::remove(path.c_str());
    std::string output;
    const int status = RunProperties(arguments, output);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    if (c.status == 0) {
      EXPECT_NE(output.find("nothing changed"), std::string::npos) << output;
      const QImage image(QString::fromStdString(path), "PNG");
      EXPECT_FALSE(image.isNull()) << path;
      EXPECT_GT(image.width(), 300);
    }
  }
}

}  // namespace
