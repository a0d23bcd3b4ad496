// The status window's thread as wWinMain runs it, in this process: WM_QUIT ends its loop with 0
// while a WMI delivery waits in SendMessageW for the window, which is busy with a device event,
// and the event sink's end then returns.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "FaultModes.h"
#include "TestPrinter_testhelper.h"
#include "USBPrinterStatus.h"
#include "UsbNodes.h"
#include "spooler/FakeSpooler.h"
#include "system/FakeDevices.h"
#include "testsupport/Eventually.h"
#include "testsupport/TestRoot.h"
#include "trace/TraceCapture.h"
#include "win32/Clock.h"
#include "win32/Module.h"
#include "win32/Thread.h"

namespace {

using testsupport::Eventually;

TEST(StatusWindow, QuitEndsTheLoopWithZeroWhileAWmiDeliveryWaits) {
  trace::TraceCapture capture;
  const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
  emulator::EmulatorOptions options = emulatortest::UsbOnlyOptions(socket);
  options.usbPrinterSerial = "SN0042";
  emulatortest::TestPrinter printer(options);
  ASSERT_EQ(spooler::AddUsbPort(u"USB001", emulator::UsbPrinterNode("SN0042", socket)), ERROR_SUCCESS);
  spooler::FakeQueue queue;
  queue.name = u"Orvanta";
  ASSERT_EQ(spooler::InstallFakeQueue(queue), ERROR_SUCCESS);

  USBPrinterStatus status;
  std::atomic<DWORD> windowThread{0};
  std::atomic<int> exitCode{-1};
  std::atomic<bool> ready{false};
  std::thread window([&] {
    HINSTANCE instance = static_cast<HINSTANCE>(GetModuleHandleW(nullptr));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = u"VLQ07USBPRINTERSTATUS";
    RegisterClassExW(&wc);
    windowThread = GetCurrentThreadId();
    if (!InitInstance(instance)) return;
    ready = true;
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    exitCode = static_cast<int>(msg.wParam);
  });
  ASSERT_TRUE(Eventually([&] { return ready.load(); }));

  {
    // The window takes the unplug event and waits for the queue-state lock.
    std::unique_lock busy(status.m_queueStateLock);
    std::string error;
    ASSERT_TRUE(printer.Faults().Set("usbUnplug", {}, error)) << error;
    ASSERT_TRUE(Eventually([&] { return capture.Contains("goes offline"); }));
    // A WMI event meanwhile: the sink's delivery waits in SendMessageW.
    sys::AddFakeAdapter({"Ethernet 9", "Orvanta High Speed USB Connection", "USB\\VID_2B4C&PID_0300\\SN9"});
    ASSERT_TRUE(Eventually([&] { return capture.Contains("Indicate: "); }));
    ASSERT_TRUE(PostThreadMessageW(windowThread, WM_QUIT, 0, 0));
  }
  window.join();
  EXPECT_EQ(exitCode, 0);
  StopRefreshWorker();
  status.ShutdownWmi();  // returns: no delivery is left waiting
  EXPECT_EQ(status.m_services, nullptr);
}

}  // namespace
