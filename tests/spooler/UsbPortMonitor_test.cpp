// The "USB Monitor" port monitor over the printer emulator's USB front end: a framed request is
// answered under the port's 1000 ms read time-out; an unplugged printer fails reads with
// ERROR_DEVICE_NOT_CONNECTED, and opens too, until it is plugged in again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "PrinterEmulator.h"
#include "TestPrinter_testhelper.h"
#include "UsbFraming.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerStore.h"
#include "testsupport/TestRoot.h"
#include "win32/Clock.h"
#include "win32/WideText.h"

namespace {

using spooler::PortMonitor;

HANDLE OpenUsb(const PortMonitor& m) {
  std::u16string name = u"USB001";
  HANDLE h = nullptr;
  return m.table->pfnOpenPort(m.handle, name.data(), &h) ? h : nullptr;
}

// Reads until one whole reply message is in, through ReadPort with the port's time-outs.
std::string ReadReply(const PortMonitor& m, HANDLE h, int maxReads = 30) {
  std::string buffer;
  for (int i = 0; i < maxReads; ++i) {
    BYTE chunk[4096];
    DWORD read = 0;
    if (!m.table->pfnReadPort(h, chunk, sizeof chunk, &read)) return {};
    buffer.append(reinterpret_cast<char*>(chunk), read);
    auto end = emulator::FindHeaderEnd(buffer);
    if (!end) continue;
    std::string headers = buffer.substr(0, *end);
    std::size_t at = headers.find("Content-Length:");
    std::size_t length = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
    if (buffer.size() >= *end + length) return buffer;
  }
  return {};
}

TEST(UsbPortMonitor, AnswersFramedRequestsAndFollowsUnplugAndReplug) {
  const std::string socket = testsupport::MakeTempFolder("usb") + "/printer.sock";
  emulatortest::TestPrinter printer(emulatortest::UsbOnlyOptions(socket));
  ASSERT_EQ(spooler::AddUsbPort(u"USB001", win32::Utf8ToUtf16(socket), u"USB\\VID_0F00&PID_0001\\CP-0042"),
            ERROR_SUCCESS);
  PortMonitor m;
  ASSERT_TRUE(spooler::FindPortMonitor(spooler::kUsbMonitor, m));
  HANDLE h = OpenUsb(m);
  ASSERT_NE(h, nullptr);
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 1000, 0, 30000};
  ASSERT_TRUE(m.table->pfnSetPortTimeOuts(h, &timeouts, 0));

  std::string request = emulator::InsertHeader(emulatortest::SoapPost(emulatortest::DiscoverEnvelope()),
                                               emulator::kTransactionHeader, "7");
  DWORD written = 0;
  ASSERT_TRUE(
      m.table->pfnWritePort(h, reinterpret_cast<LPBYTE>(request.data()), static_cast<DWORD>(request.size()), &written));
  ASSERT_EQ(written, request.size());
  std::string reply = ReadReply(m, h);
  ASSERT_FALSE(reply.empty());
  auto end = emulator::FindHeaderEnd(reply);
  ASSERT_TRUE(end);
  EXPECT_EQ(emulator::TransactionNumber(std::string_view(reply).substr(0, *end)), 7u);
  // Nothing more to read: the time-out gives TRUE with no bytes.
  BYTE chunk[64];
  DWORD read = 5;
  EXPECT_TRUE(m.table->pfnReadPort(h, chunk, sizeof chunk, &read));
  EXPECT_EQ(read, 0u);

  std::string error;
  ASSERT_TRUE(printer.Faults().Set("usbUnplug", {}, error)) << error;
  BOOL ok = TRUE;
  for (int i = 0; i < 50 && ok; ++i) ok = m.table->pfnReadPort(h, chunk, sizeof chunk, &read);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(m.table->pfnClosePort(h));
  // The listener goes with the unplug: wait until the device is gone, then opens fail.
  // The front end notices the unplug at its next accept time-out: wait for it up to a generous
  // deadline (the steps are short, so a quick one costs nothing).
  HANDLE again = nullptr;
  const ULONGLONG unplugLimit = GetTickCount64() + 20000;
  for (;;) {
    again = OpenUsb(m);
    if (!again || GetTickCount64() > unplugLimit) break;
    m.table->pfnClosePort(again);
    Sleep(20);
  }
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

  printer.Faults().Clear("usbUnplug");
  const ULONGLONG replugLimit = GetTickCount64() + 20000;
  while (!again && GetTickCount64() <= replugLimit) {
    again = OpenUsb(m);
    if (!again) Sleep(20);
  }
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(m.table->pfnSetPortTimeOuts(again, &timeouts, 0));
  request = emulator::InsertHeader(emulatortest::SoapPost(emulatortest::DiscoverEnvelope()),
                                   emulator::kTransactionHeader, "8");
  ASSERT_TRUE(m.table->pfnWritePort(again, reinterpret_cast<LPBYTE>(request.data()), static_cast<DWORD>(request.size()),
                                    &written));
  reply = ReadReply(m, again);
  ASSERT_FALSE(reply.empty());
  EXPECT_TRUE(m.table->pfnClosePort(again));
  printer.Stop();
}

}  // namespace
