// The notification client's message box in the Qt window: a request with a help number, handled
// by the client as it handles one from the spooler, shows a box on the front end's own thread (the
// process has no sheet); Help and then OK are clicked on the real widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <future>
#include <string>

#include "MessageMonitor/NotificationDocuments.h"
#include "notify.h"
#include "spooler/winspool.h"
#include "system/FakeDevices.h"
#include "testsupport/TestRoot.h"
#include "ui/Frontend.h"
#include "ui/qt/QtFrontend.h"
#include "win32/Clock.h"
#include "win32/ComputerName.h"
#include "win32/MachineRoot.h"

namespace {

std::string DriverDirectory() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed);
  return win32::MapPath(std::u16string_view(folder)) + "/3";
}

std::u16string HostName() {
  WCHAR host[257] = {};
  DWORD size = 256;
  GetComputerNameExW(ComputerNameDnsHostname, host, &size);
  return host;
}

// Runs on the front end's thread and waits for it.
template <typename F>
void OnGuiThread(F f) {
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(app, nullptr);
  QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

// The visible box window (on the front end's thread), or null.
QMessageBox* ShownBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box && box->isVisible() && box->property(kQtMessageBoxProperty).isValid())
      return box;
  return nullptr;
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

TEST(QtClientBox, HelpOpensTheKnowledgeBaseAndOkAnswersButtonOne) {
  ASSERT_TRUE(ui::RequestWindows());
  sys::SetOpener({"/bin/true"});
  std::filesystem::create_directories(DriverDirectory());
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07enu.so", DriverDirectory() + "/libvlq07enu.so",
                             std::filesystem::copy_options::overwrite_existing);
  MessageBoxContent content;
  content.titleStringId = 105;
  content.bodyStringId = 1105;
  content.resourceDll = u"vlq07enu.dll";
  content.serviceCode = u"7";
  content.helpUrl = u"1234";
  const std::u16string request =
      MessageBoxRequest(FormatRequestXml(content), MB_OKCANCEL | MB_ICONWARNING, u"Orvanta", HostName());
  auto code = std::async(std::launch::async, [&] { return HandleNotificationRequest(request); });

  ASSERT_TRUE(WaitUntil([] { return QCoreApplication::instance() != nullptr; }));
  bool shown = false;
  ASSERT_TRUE(WaitUntil([&] {
    OnGuiThread([&] { shown = ShownBox() != nullptr; });
    return shown;
  }));
  QString title, text;
  bool hasHelp = false;
  OnGuiThread([&] {
    QMessageBox* box = ShownBox();
    title = box->windowTitle();
    text = box->text();
    hasHelp = box->findChild<QAbstractButton*>("vlq07Button9") != nullptr;
    QTest::mouseClick(box->findChild<QAbstractButton*>("vlq07Button9"), Qt::LeftButton);
  });
  EXPECT_EQ(title, "Orvanta");
  EXPECT_TRUE(text.contains("  [7]\n\n")) << text.toStdString();
  ASSERT_TRUE(hasHelp);
  const std::string opened =
      "shell open /bin/true https://support.orvanta.example/knowledgebase/hardware/error-code-123-4";
  EXPECT_TRUE(WaitUntil([&] {
    const auto lines = sys::JournalLines();
    return !lines.empty() && lines.back() == opened;
  }));
  // Help keeps the box: it is still shown, and is what the screenshot holds.
  const std::string shot = testsupport::TestOutputFolder() + "/client-box.png";
  bool saved = false;
  OnGuiThread([&] {
    QMessageBox* box = ShownBox();
    ASSERT_NE(box, nullptr);
    saved = box->grab().save(QString::fromStdString(shot), "PNG");
    QTest::mouseClick(box->findChild<QAbstractButton*>("vlq07Button1"), Qt::LeftButton);
  });
  EXPECT_TRUE(saved) << shot;
  EXPECT_EQ(code.get(), kAnswerOk);
  // Taken down once answered.
  EXPECT_TRUE(WaitUntil([&] {
    OnGuiThread([&] { shown = ShownBox() != nullptr; });
    return !shown;
  }));
}

}  // namespace
