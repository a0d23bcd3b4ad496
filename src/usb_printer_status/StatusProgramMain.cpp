// vlq07USBPrinterStatus: keeps the print queues of the driver's USB printers online while their
// printers are there and offline while they are away, and publishes the printers' USB-LAN
// addresses. Started in session 0 by the USB web proxy service, which ends it with WM_QUIT.
#include <cstdio>
#include <string_view>

#include "USBPrinterStatus.h"
#include "trace/Trace.h"
#include "winmain/WinMain.h"

VLQ07_TRACE_PROVIDER("USBPrintStatus", {0xE63B233D, 0x3B87, 0x4A93, {0x8F, 0x82, 0x56, 0x98, 0x27, 0x02, 0xCA, 0xD1}})

namespace {
// The program's state and WMI event sink, made before the entry point runs and destroyed at exit.
USBPrinterStatus g_statusObject;
}  // namespace

int wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int) {
  if (lpCmdLine && std::u16string_view(lpCmdLine) == u"--help") {
    std::printf(
        "usage: vlq07USBPrinterStatus\n  keeps the print queues of the driver's USB printers online while their "
        "printers are attached and offline while they are not, and publishes the printers' USB-LAN addresses; "
        "ends on WM_QUIT to its main thread\n");
    return 0;
  }
  trace::ModuleProvider().Register();
  WCHAR title[100] = {}, windowClass[100] = {};
  LoadStringW(hInstance, 103, title, 100);
  LoadStringW(hInstance, 109, windowClass, 100);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = hInstance;
  wc.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(107));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = windowClass;
  wc.hIconSm = LoadIconW(hInstance, MAKEINTRESOURCEW(108));
  if (!RegisterClassExW(&wc)) TRACE_ERROR("wWinMain: RegisterClassExW failed (error %u)", GetLastError());

  if (!InitInstance(hInstance)) {
    trace::ModuleProvider().Unregister();
    return 0;
  }
  HACCEL accelerators = LoadAcceleratorsW(hInstance, MAKEINTRESOURCEW(109));
  MSG msg{};
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (got < 0) TRACE_ERROR("wWinMain: GetMessageW failed (error %u)", GetLastError());
  TRACE_INFO("wWinMain: the message loop ends (%d)", static_cast<int>(msg.wParam));
  // The process ends after this: the refresh worker finishes what it does and starts nothing new,
  // so that it does not use what the end of the process takes down.
  StopRefreshWorker();
  trace::ModuleProvider().Unregister();
  return got < 0 ? 0 : static_cast<int>(msg.wParam);
}
