// vlq07PrinterToolBox: opens a printer's dashboard in the user's browser. Without an address on
// its command line it finds the driver's printers: one is opened at once; for several a dialog
// lets the user pick a printer or the USB landing page and press Start.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "ui/WinUser.h"

// Dialog 129 and its controls.
inline constexpr int IDD_DASHBOARD = 129;
inline constexpr int IDC_CLOSE = 1;
inline constexpr int IDC_PRINTER_COMBO = 1007;
inline constexpr int IDC_STATUS_TEXT = 1008;
inline constexpr int IDC_SELECT_HINT = 1009;
inline constexpr int IDC_START = 1010;

struct ToolBoxPrinter {
  std::u16string printerName;
  std::u16string portName;
};

// The printer list: key (the port's "PrinterInstanceName", else the port name) to the printer,
// in key order by character codes. Filled by EnumerateProductPrinters.
using ToolBoxPrinterList = std::map<std::u16string, ToolBoxPrinter>;
const ToolBoxPrinterList& ProductPrinters();

// Fills the printer list afresh with the local queues and connections of the driver.
void EnumerateProductPrinters();

// The landing page entry of the dialog: "USB Landing Page" and "http://localhost:8630".
struct LandingPageEntry {
  std::u16string name;
  std::u16string address;
};
const LandingPageEntry& LandingPage();

INT_PTR DashboardDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

// What the entry point receives as its command line: the process's narrow command line after the
// program name (in double quotes up to the closing one, else up to the first blank or control
// character) and the blanks and control characters after it, as the run-time's start-up code
// cuts it for WinMain.
std::string_view CutProgramName(std::string_view commandLine);
// The command line as wide text for the shell: ASCII keeps its codes, other bytes are read as
// UTF-8 (the narrow code page here) and an undecodable sequence becomes U+FFFD.
std::u16string WidenCommandLine(std::string_view commandLine);

// The program after its command line was cut: a line that is not empty is opened with the shell
// (0); an empty one shows the dashboard dialog from the module's dialog 129 and runs its loop
// (WM_QUIT's code; -1 when GetMessageW fails or the dialog cannot be made).
int RunPrinterToolBox(HINSTANCE instance, std::string_view commandLine, int showCommand);
// The dialog's message loop: WM_QUIT's code, -1 when GetMessageW fails.
int RunDashboardLoop(HWND dialog);
