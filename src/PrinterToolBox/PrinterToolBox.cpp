// The printer list, the dashboard dialog and the program's two ways to run.
#include "PrinterToolBox.h"

#include <iterator>
#include <memory>

#include "com/ComBase.h"
#include "common/DriverPrinters.h"
#include "common/PrinterWebLink.h"
#include "common/files/DriverFiles.h"
#include "spooler/winspool.h"
#include "system/shellapi.h"
#include "trace/Trace.h"
#include "ui/commctrl.h"
#include "win32/GlobalMemory.h"
#include "win32/WideString.h"

namespace {

// The one list of the process, made on the first call. EnumerateProductPrinters refills it in
// place, so a reference from ProductPrinters stays valid across a refill, while iterators and
// references to its entries do not.
ToolBoxPrinterList& TheList() {
  static ToolBoxPrinterList list;
  return list;
}

// The port of the queue as the queue itself names it; empty (traced) when it cannot be read.
std::u16string QueuePort(const std::u16string& printerName) {
  HANDLE printer = nullptr;
  // The open asks for full access. A queue that refuses it counts as unreadable here, and
  // EnumerateProductPrinters then falls back to the port name of the enumeration.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(printerName.c_str(), &printer, &defaults)) {
    TRACE_ERROR(u"EnumerateProductPrinters: cannot open %s (error %u)", printerName.c_str(), GetLastError());
    return {};
  }
  PRINTER_INFO_2W* info = GetPrinterInfo2(printer);
  // Closed before the result is tested, so neither way out leaves the handle open.
  ClosePrinter(printer);
  if (!info) {
    TRACE_ERROR(u"EnumerateProductPrinters: no information of %s", printerName.c_str());
    return {};
  }
  // Copied before the block is freed, because pPortName points into that block.
  std::u16string port = info->pPortName ? info->pPortName : u"";
  GlobalFree(info);
  return port;
}

// Opens the page of a printer when the printer has a page address.
void OpenPrinterPage(const std::u16string& printerName) {
  auto link = std::make_unique<PrinterWebLink>(printerName, nullptr);
  const std::u16string address = link->GetPrinterWebPageUrl();
  if (address.empty()) {
    TRACE_WARNING(u"OpenPrinterPage: %s has no page address", printerName.c_str());
  } else {
    TRACE_INFO(u"OpenPrinterPage: %s at %s", printerName.c_str(), address.c_str());
    link->OpenPrinterWebPage(address);
  }
  DeletePrinterWebLink(link);
}

// The landing page belongs to no queue, so the link gets an empty printer name and the fixed
// address is opened without asking for one.
void OpenLandingPage() {
  auto link = std::make_unique<PrinterWebLink>(u"", nullptr);
  link->OpenPrinterWebPage(LandingPage().address);
  DeletePrinterWebLink(link);
}

void InitDashboard(HWND hDlg) {
  ShowWindow(GetDlgItem(hDlg, IDC_STATUS_TEXT), SW_HIDE);
  EnumerateProductPrinters();
  const ToolBoxPrinterList& list = ProductPrinters();
  if (list.empty()) {
    ShowWindow(GetDlgItem(hDlg, IDC_PRINTER_COMBO), SW_HIDE);
    ShowWindow(GetDlgItem(hDlg, IDC_SELECT_HINT), SW_HIDE);
    ShowWindow(GetDlgItem(hDlg, IDC_START), SW_HIDE);
    SetDlgItemTextW(hDlg, IDC_STATUS_TEXT, u"No Mirelda Printer is connected");
    ShowWindow(GetDlgItem(hDlg, IDC_STATUS_TEXT), SW_SHOW);
    return;
  }
  if (list.size() == 1) {
    // Nothing to choose: the printer's page, and the dialog goes whether or not it had one.
    OpenPrinterPage(list.begin()->second.printerName);
    // Sent, not posted: the window is destroyed and the quit message is queued before this call
    // returns, so a loop started later ends at once.
    SendMessageW(hDlg, WM_CLOSE, 0, 0);
    return;
  }
  HWND combo = GetDlgItem(hDlg, IDC_PRINTER_COMBO);
  // The landing page must go in first: Start reads index 0 as this entry and index n as the nth
  // printer of the list. A sort style on the combo box would break that mapping.
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LandingPage().name.c_str()));
  for (const auto& [key, printer] : list)
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(printer.printerName.c_str()));
  // The landing page shifts the printers by one, so list.size() is the index of the last printer:
  // with three printers, 3.
  SendMessageW(combo, CB_SETCURSEL, list.size(), 0);
  SetFocus(combo);
}

void Start(HWND hDlg) {
  const LRESULT selected = SendDlgItemMessageW(hDlg, IDC_PRINTER_COMBO, CB_GETCURSEL, 0, 0);
  if (selected == CB_ERR || selected < 0) return;
  if (selected == 0) {
    OpenLandingPage();
    return;
  }
  const ToolBoxPrinterList& list = ProductPrinters();
  // An index equal to the size is still valid, being the last printer; a greater one would step
  // past the end of the map.
  if (static_cast<std::size_t>(selected) > list.size()) return;
  // Index 3 advances two entries from the first, to the third printer in key order.
  OpenPrinterPage(std::next(list.begin(), selected - 1)->second.printerName);
}

}  // namespace

const ToolBoxPrinterList& ProductPrinters() { return TheList(); }

// Keys each queue by its port's instance name, else by the port name. The two kinds of key treat
// repeats in opposite ways: a later queue replaces an earlier one under an instance name, but is
// passed over under a port name.
void EnumerateProductPrinters() {
  ToolBoxPrinterList& list = TheList();
  list.clear();
  for (const DriverQueue& queue : EnumDriverQueues()) {
    const std::u16string port = QueuePort(queue.printerName);
    const std::u16string instance = port.empty() ? std::u16string() : ReadPortInstanceName(port);
    // When the queue could not be read, no instance name is looked up either, so the enumerated
    // port name serves as both port and key.
    const ToolBoxPrinter printer{queue.printerName, port.empty() ? queue.portName : port};
    if (!instance.empty()) {
      // One printer behind several queues: the later queue stands for it.
      auto found = list.find(instance);
      // A queue of the same name, compared without case, is no replacement: the old entry stays,
      // and the emplace below then does nothing.
      if (found != list.end() && lstrcmpiW(found->second.printerName.c_str(), printer.printerName.c_str()) != 0) {
        TRACE_INFO(u"EnumerateProductPrinters: %s replaces %s for %s", printer.printerName.c_str(),
                   found->second.printerName.c_str(), instance.c_str());
        // Erased first because emplace never overwrites an existing key. The trace above still
        // needs the old name, so it has to come before this.
        list.erase(found);
      }
      list.emplace(instance, printer);
    } else if (!list.emplace(printer.portName, printer).second) {
      TRACE_INFO(u"EnumerateProductPrinters: %s passed over, its port %s is listed", printer.printerName.c_str(),
                 printer.portName.c_str());
    }
  }
}

const LandingPageEntry& LandingPage() {
  static const LandingPageEntry entry{u"USB Landing Page", std::u16string(u"http://") + u"localhost" + u":" + u"8630"};
  return entry;
}

INT_PTR DashboardDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: InitDashboard(hDlg); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CLOSE: SendMessageW(hDlg, WM_CLOSE, 0, 0); return TRUE;
        // Notifications of the combo box are taken without action; the selection is read only when
        // Start is pressed.
        case IDC_PRINTER_COMBO: return TRUE;
        case IDC_START: Start(hDlg); return TRUE;
      }
      return FALSE;
    // The dialog is modeless, so it is ended with DestroyWindow, not EndDialog. The WM_DESTROY
    // that follows posts the quit that ends RunDashboardLoop.
    case WM_CLOSE: DestroyWindow(hDlg); return TRUE;
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
  }
  return FALSE;
}

int RunDashboardLoop(HWND dialog) {
  MSG msg{};
  BOOL got;
  // GetMessageW answers 0 for WM_QUIT and -1 for an error, so a plain truth test would take the
  // error for a message. The null window lets WM_QUIT through, which belongs to the thread and not
  // to the dialog.
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) {
      TRACE_ERROR("RunDashboardLoop: GetMessageW failed (error %u)", GetLastError());
      return -1;
    }
    // Handles dialog keys such as Tab and Enter. A message it has processed must not be dispatched
    // a second time.
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}

int RunPrinterToolBox(HINSTANCE instance, std::string_view commandLine, int showCommand) {
  if (!commandLine.empty()) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Only S_OK goes on. S_FALSE is a success that needs its own CoUninitialize, while a real
    // failure must not be balanced.
    if (hr != S_OK) {
      TRACE_ERROR("RunPrinterToolBox: CoInitializeEx failed (0x%08X)", static_cast<unsigned>(hr));
      if (SUCCEEDED(hr)) CoUninitialize();  // S_FALSE still counts
      return 0;
    }
    const std::u16string address = WidenCommandLine(commandLine);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // The shell's result is only traced; the program returns 0 whether or not the address opened.
    TRACE_INFO(u"RunPrinterToolBox: ShellExecuteW open %s gave %d", address.c_str(), static_cast<int>(result));
    CoUninitialize();
    return 0;
  }
  InitCommonControls();
  HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_DASHBOARD), nullptr, DashboardDlgProc, 0);
  if (!dialog) {
    // No window would ever end the loop.
    TRACE_ERROR("RunPrinterToolBox: the dialog cannot be made (error %u)", GetLastError());
    return -1;
  }
  ShowWindow(dialog, showCommand);
  return RunDashboardLoop(dialog);
}
