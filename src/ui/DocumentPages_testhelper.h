// The document pages in the class driver's own sheet, as the plug-in binds them: the printing
// preferences of a queue whose description names the test plug-in, which hands its document sheet
// to the pages of the test (the class driver's items over the edited devmode, its
// IPrintOemDriverUI), the sheet driven through ui::PropertySheetHost, and OK storing the user's
// devmode. What the print mode page asks the printer, the test language monitor answers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status/PrinterInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/ClassDriver_testhelper.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/MonitorHost.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "ui/InhibitPrintAreaPageControls.h"
#include "ui/LaminationPageControls.h"
#include "ui/PrintAreaPageControls.h"
#include "ui/PrintModePage.h"
#include "ui/PropertySheetHost.h"
#include "win32/Registry.h"

namespace docpages {

// The pages the sheet gets, in the plug-in's order, and their constructor arguments.
struct SheetPlan {
  bool printArea = false, retransfer = false, printMode = false, lamination = false;
  bool rewritable = false, textAndGraphics = true, station2 = true;
};

// The pages of one showing of the sheet.
struct SheetPages {
  SheetPlan plan;
  std::unique_ptr<CUiProperties> model;
  std::vector<std::unique_ptr<CDocPropertyPage>> pages;
  CPrintModePage* printMode = nullptr;
  std::vector<HRESULT> added;
};

// Adds the planned pages (context: SheetPages) on the sheet's initialisation, bound as the
// plug-in binds them: the print mode page is made first, for the print-area page to read.
inline HRESULT AddPlannedPages(PPROPSHEETUI_INFO info, POEMCUIPPARAM param, IPrintOemDriverUI* driver, void* context) {
  auto* sheet = static_cast<SheetPages*>(context);
  if (!info || !sheet) return S_OK;
  // The pages go with the sheet, while the class driver's interface they hold still lives.
  if (info->Reason == PROPSHEETUI_REASON_DESTROY) {
    sheet->printMode = nullptr;
    sheet->pages.clear();
  }
  if (info->Reason != PROPSHEETUI_REASON_INIT) return S_OK;
  const SheetPlan& plan = sheet->plan;
  sheet->model = std::make_unique<CUiProperties>(nullptr, CPrinterInfo(), false);
  std::unique_ptr<CPrintModePage> printMode;
  if (plan.printMode) printMode = std::make_unique<CPrintModePage>();
  sheet->printMode = printMode.get();
  if (plan.retransfer) sheet->pages.push_back(std::make_unique<CRetransferPrintAreaPage>());
  if (plan.printArea)
    sheet->pages.push_back(std::make_unique<CPrintAreaPage>(sheet->printMode, param ? param->pPrinterName : u"",
                                                            plan.rewritable, plan.textAndGraphics));
  if (printMode) sheet->pages.push_back(std::move(printMode));
  if (plan.lamination) sheet->pages.push_back(std::make_unique<CLaminationPage>(plan.station2));
  for (auto& page : sheet->pages) {
    page->SetDriverUI(driver);
    page->SetOemCuiParam(param);
    page->SetUiProperties(sheet->model.get());
    sheet->added.push_back(page->AddPage(info));
  }
  return S_OK;
}

// The queue of the class driver naming the test plug-in, its ports served by `monitor` (empty:
// none). An empty text on success, else what failed.
inline std::string InstallPagesQueue(const std::u16string& queue, const std::u16string& monitor,
                                     std::shared_ptr<const printdriver::DriverDescription>& description) {
  using namespace printdriver::test;
  const std::u16string driver = u"Orvanta Document Pages";
  const std::string path = DriverFile(printdriver::kDescriptionFileName);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << DescriptionWithPlugin("vlq07TestOemPlugin.dll");
  spooler::DriverRecord record;
  record.name = driver;
  record.dataFile = printdriver::kDescriptionFileName;
  record.configFile = u"vlq07UI.dll";
  record.monitor = monitor;
  spooler::SpoolerStore::DeleteDriver(driver, spooler::kDefaultEnvironment);
  if (DWORD e = spooler::SpoolerStore::AddDriver(record))
    return "the driver cannot be added: error " + std::to_string(e);
  spooler::FakeQueue fake;
  fake.name = queue;
  fake.driver = driver;
  fake.ports = u"C:\\Output\\" + queue + u".prn";
  fake.portMonitor = u"Local Port";
  fake.languageMonitor = monitor;
  spooler::SpoolerStore::DeletePrinter(queue);
  if (DWORD e = spooler::InstallFakeQueue(fake)) return "the queue cannot be installed: error " + std::to_string(e);
  std::string error;
  if (printdriver::QueueDescription(queue, description, error) != ERROR_SUCCESS || !description)
    return "the queue's description cannot be read: " + error;
  return {};
}

// Shows the printing preferences of the queue with the planned pages, the script driving the
// sheet; the result of PrintingPreferences.
inline BOOL ShowPreferences(const printdriver::test::TestPlugin& plugin, HANDLE printer, SheetPages& sheet,
                            const ui::PropertySheetHost::Script& script) {
  plugin.Reset();
  HMODULE module = LoadLibraryW(u"vlq07TestOemPlugin.dll");
  auto set = reinterpret_cast<TestOemPluginSetSheetHookFn>(GetProcAddress(module, "TestOemPluginSetSheetHook"));
  BOOL shown = FALSE;
  if (set) {
    set(&AddPlannedPages, &sheet);
    ui::PropertySheetHost host(script);
    shown = PrintingPreferences(nullptr, printer);
    set(nullptr, nullptr);
  }
  if (module) FreeLibrary(module);
  return shown;
}

// The selections of the features in the user's devmode of the opened queue.
inline std::map<std::string, LONG> StoredSelections(const printdriver::DriverDescription& description, HANDLE printer,
                                                    const std::vector<std::string>& keywords) {
  std::map<std::string, LONG> out;
  const std::vector<BYTE> devmode = printdriver::test::UserDevMode(printer);
  if (devmode.empty()) return out;
  for (const auto& k : keywords) out[k] = printdriver::GetSelection(description, devmode, description.IndexOf(k));
  return out;
}

// Stores the selections in the user's devmode of the opened queue (over what is stored, else the
// defaults).
inline bool StoreSelections(const printdriver::DriverDescription& description, HANDLE printer,
                            const std::u16string& queue, const std::map<std::string, LONG>& selections) {
  printdriver::PluginHost plugin(queue, &description);
  std::vector<BYTE> devmode = printdriver::ValidDevMode(description, plugin, printdriver::StoredDevMode(queue, true));
  for (const auto& [k, v] : selections) printdriver::SetSelection(description, devmode, description.IndexOf(k), v);
  PRINTER_INFO_9W stored{reinterpret_cast<PDEVMODEW>(devmode.data())};
  return SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&stored), 0) != FALSE;
}

// --- The printer's status as the test language monitor answers it ---

inline constexpr char16_t kMonitor[] = u"Test Language Monitor";
inline constexpr char16_t kStatusPath[] = u"\\Printer.PrinterStatus:Read";

// What the printer reports of itself.
struct Facts {
  int color300x600 = 0, monochrome300x600 = 0, color600x600 = 0, monochrome600x600 = 0;
  int uvCurable = 0, rewritable = 0;
};

inline void SetAnswer(const std::u16string& text) {
  const std::u16string key = spooler::MonitorKeyPath(kMonitor);
  const std::u16string name = std::u16string(u"Answer") + kStatusPath;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

inline void AnswerStatus(const Facts& f) {
  CoInitializeGuard com;
  CPrinterInfo info;
  info.Color300x600 = f.color300x600;
  info.Monochrome300x600 = f.monochrome300x600;
  info.Color600x600 = f.color600x600;
  info.Monochrome600x600 = f.monochrome600x600;
  info.UVCurableRibbon = f.uvCurable;
  info.OptionRewritable = f.rewritable;
  CComBSTR text = info.WriteXml();
  SetAnswer(text.m_str ? std::u16string(text.m_str) : std::u16string());
}

// Registers the test language monitor, installs the queue with it and starts the print system
// in this process. An empty text on success, else what failed.
inline std::string StartPrintSystemWithPagesQueue(const std::u16string& queue) {
  if (DWORD e = spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"))
    return "the test monitor cannot be registered: error " + std::to_string(e);
  std::shared_ptr<const printdriver::DriverDescription> description;
  if (std::string error = InstallPagesQueue(queue, kMonitor, description); !error.empty()) return error;
  if (DWORD e = spooler::SpoolerService::Start(spooler::SpoolerOptions{}))
    return "the print system does not start: error " + std::to_string(e);
  return {};
}

}  // namespace docpages
