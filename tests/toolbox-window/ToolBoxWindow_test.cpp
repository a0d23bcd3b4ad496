// The toolbox's dialog in the real Qt window under a virtual X server: what the window shows is
// the dialog's store, a person's choice and press reach the dialog, the window is saved as a
// screenshot, and closing the window ends the dialog's loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "PrinterToolBox.h"
#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "testsupport/TestRoot.h"
#include "ui/DialogHost.h"
#include "ui/Frontend.h"
#include "ui/qt/QtFrontend.h"
#include "win32/Module.h"

namespace {

QWidget* DialogWindow(HWND dialog) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->property(kQtDialogProperty).value<quintptr>() == reinterpret_cast<quintptr>(dialog) && !w->isHidden())
      return w;
  return nullptr;
}

template <class Widget>
Widget* WidgetOf(QWidget* window, HWND control) {
  for (auto* w : window->findChildren<Widget*>())
    if (w->property(kQtControlProperty).template value<quintptr>() == reinterpret_cast<quintptr>(control)) return w;
  return nullptr;
}

std::vector<std::string> ShellOpenings(std::size_t from) {
  std::vector<std::string> opened;
  const std::vector<std::string> journal = sys::JournalLines();
  for (std::size_t i = from; i < journal.size(); ++i)
    if (journal[i].rfind("shell open ", 0) == 0) opened.push_back(journal[i]);
  return opened;
}

TEST(ToolBoxWindow, ThreePrintersInTheQtWindowWithItsScreenshot) {
  sys::SetConsoleUser("cardadmin", 1);
  setenv("VLQ07_SESSION_ID", "1", 1);
  sys::SetOpener({"/bin/true"});
  const std::pair<const char16_t*, const char16_t*> queues[] = {
      {u"Orvanta", u"USB020"}, {u"Orvanta (Copy 1)", u"USB021"}, {u"Orvanta (Copy 2)", u"USB022"}};
  for (const auto& [name, port] : queues) ASSERT_EQ(spooler::InstallFakeQueue({name, port}), 0u);
  ASSERT_TRUE(ui::RequestWindows());
  const Vlq07UiFrontend* frontend = ui::Frontend();
  ASSERT_NE(frontend, nullptr);

  HWND dialog =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_DASHBOARD), nullptr, DashboardDlgProc, 0);
  ASSERT_NE(dialog, nullptr);
  ShowWindow(dialog, SW_SHOWNORMAL);  // the front end shows it
  frontend->processEvents();
  QWidget* window = DialogWindow(dialog);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QString("Start Printer Dashboard"));
  // The dialog's five controls and nothing of the window's own.
  EXPECT_EQ(window->findChildren<QPushButton*>().size(), 2);
  auto* combo = WidgetOf<QComboBox>(window, GetDlgItem(dialog, IDC_PRINTER_COMBO));
  ASSERT_NE(combo, nullptr);
  const QStringList items{"USB Landing Page", "Orvanta", "Orvanta (Copy 1)", "Orvanta (Copy 2)"};
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  EXPECT_EQ(shown, items);
  EXPECT_EQ(combo->currentIndex(), 3);
  auto* status = WidgetOf<QLabel>(window, GetDlgItem(dialog, IDC_STATUS_TEXT));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isHidden());
  auto* hint = WidgetOf<QLabel>(window, GetDlgItem(dialog, IDC_SELECT_HINT));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), QString("Select Printer and click Start"));

  const std::string path = testsupport::TestOutputFolder() + "/dashboard.png";
  ASSERT_TRUE(frontend->saveDialogScreenshot(dialog, path.c_str())) << path;
  const QImage shot(QString::fromStdString(path), "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), window->size() * window->devicePixelRatio());

  // A person chooses the landing page and presses Start: it opens, and the dialog stays.
  const std::size_t before = sys::JournalLines().size();
  emit combo->activated(0);
  EXPECT_EQ(ui::DialogHost(dialog).Selection(IDC_PRINTER_COMBO), 0);
  auto* start = WidgetOf<QPushButton>(window, GetDlgItem(dialog, IDC_START));
  ASSERT_NE(start, nullptr);
  start->click();
  EXPECT_EQ(ShellOpenings(before), std::vector<std::string>{"shell open /bin/true http://localhost:8630"});
  EXPECT_TRUE(IsWindow(dialog));

  // Closing the window asks the dialog to close; its loop, waiting in the window's events, ends.
  window->close();
  EXPECT_EQ(RunDashboardLoop(dialog), 0);
  EXPECT_FALSE(IsWindow(dialog));
  frontend->processEvents();
  EXPECT_EQ(DialogWindow(dialog), nullptr);
  unsetenv("VLQ07_SESSION_ID");
}

}  // namespace
