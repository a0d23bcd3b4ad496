// The status program's reading of interface names and port names, the refresh worker's folding of
// wake-ups, and the status object's COM identity.
#include <gtest/gtest.h>

#include <thread>

#include "RefreshSignal.h"
#include "USBPrinterStatus.h"
#include "trace/TraceCapture.h"

namespace {

struct InstanceCase {
  const char16_t* name;  // without "\\?\"
  bool names;
  const char16_t* instanceId;
};

TEST(InterfaceNames, GiveTheDeviceInstanceId) {
  const InstanceCase cases[] = {
      {u"USB#VID_2b4c&PID_0310#abc123#{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}", true, u"USB\\VID_2B4C&PID_0310\\ABC123"},
      {u"USB#VID_2B4C&PID_0300#SN1#{ad498944-762f-11d0-8dcb-00c04fc3358c}", true, u"USB\\VID_2B4C&PID_0300\\SN1"},
      {u"SWD#PRINTENUM#{0A1B}#{0ecef634-6ef0-472a-8085-5ad023ecbccd}", true, u"SWD\\PRINTENUM\\{0A1B}"},
      {u"ROOT#NET#0000#{ad498944-762f-11d0-8dcb-00c04fc3358c}", true, u"ROOT\\NET\\0000"},
      {u"#", true, u""},
      {u"no hash at all", false, u""},
      {u"", false, u""},
  };
  for (const InstanceCase& c : cases) {
    std::u16string id;
    EXPECT_EQ(InstanceIdFromInterfaceName(c.name, id), c.names);
    if (c.names) EXPECT_EQ(id, c.instanceId);
  }
}

struct KindCase {
  const char16_t* name;
  bool usbPrint, usbLan;
};

TEST(InterfaceNames, TellUsbPrintingAndUsbLanInterfaces) {
  const KindCase cases[] = {
      {u"\\\\?\\USB#VID_2B4C&PID_0310#SN1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", true, false},
      {u"USB#VID_2B4C&PID_0300#SN1#{ad498944-762f-11d0-8dcb-00c04fc3358c}", false, true},
      {u"USB#vid_2b4c&pid_0300#SN1#{ad498944-762f-11d0-8dcb-00c04fc3358c}", false, false},  // ids count letter case
      {u"HID#VID_046D&PID_C077#7&1#{4d1e55b2-f16f-11cf-88cb-001111000030}", false, false},
      {u"{28D78FAD-5A12-11D1-AE5B-0000F803A8C}", false, false},
      {u"", false, false},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(IsUsbPrintInterface(c.name), c.usbPrint);
    EXPECT_EQ(IsUsbLanDeviceName(c.name), c.usbLan);
  }
}

TEST(PortNames, UsbMonitorPortsAreUsbAndThreeDigits) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"USB001", true},   {u"usb001", true},       {u"Usb123", true}, {u"USB01", false},       {u"USBX01", false},
      {u"USB0001", false}, {u"IP_10.0.0.5", false}, {u"", false},      {u"USB00\u0661", false},
  };
  for (const auto& [name, usb] : cases) EXPECT_EQ(IsUsbMonitorPortName(name), usb);
}

TEST(UsbLanAddresses, AnUnknownSerialHasNoAddress) {
  const std::map<std::u16string, std::u16string> addresses = {{u"SN1", u"169.254.0.7"}};
  EXPECT_EQ(GetAdapterIpString(addresses, u"SN1"), u"169.254.0.7");
  EXPECT_EQ(GetAdapterIpString(addresses, u"sn1"), u"0.0.0.0");
  EXPECT_EQ(GetAdapterIpString({}, u"SN1"), u"0.0.0.0");
}

TEST(RefreshSignal, WakeUpsDuringARefreshFoldIntoOneMore) {
  RefreshSignal signal;
  EXPECT_EQ(signal.State(), kRefreshDone);
  signal.Wake();
  signal.WaitForWork();  // the first refresh
  EXPECT_EQ(signal.State(), kRefreshRunning);
  EXPECT_FALSE(signal.Pending());
  signal.Wake();
  signal.Wake();
  signal.Finished();
  EXPECT_EQ(signal.State(), kRefreshDone);
  ASSERT_TRUE(signal.Pending());
  signal.WaitForWork();  // exactly one more
  signal.Finished();
  EXPECT_FALSE(signal.Pending()) << "a third refresh would follow";
}

TEST(RefreshSignal, StopLetsTheRunningRefreshFinishAndStartsNoOther) {
  RefreshSignal signal;
  signal.Wake();
  signal.WaitForWork();
  std::thread worker([&] {
    signal.Wake();  // comes during the refresh
    signal.Finished();
  });
  signal.Stop();  // returns once the refresh is done
  worker.join();
  EXPECT_EQ(signal.State(), kRefreshDone);
  EXPECT_TRUE(signal.Pending()) << "the wake-up is kept, but no refresh starts for it";
}

TEST(StatusObject, AnswersOnlyItsSinkInterfacesAndSendsNothingForAnEmptyBatch) {
  trace::TraceCapture capture;
  USBPrinterStatus status;
  EXPECT_EQ(TheStatus(), &status);
  const LONG count = status.m_refCount;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(status.QueryInterface(IID_IWbemLocator, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(status.m_refCount, count);
  EXPECT_EQ(status.QueryInterface(IID_IWbemObjectSink, &out), S_OK);
  EXPECT_EQ(out, static_cast<IWbemObjectSink*>(&status));
  EXPECT_EQ(status.Release(), static_cast<ULONG>(count));
  EXPECT_EQ(status.Indicate(0, nullptr), WBEM_S_NO_ERROR);
  EXPECT_FALSE(capture.Contains("Indicate:")) << "no message for a batch of no objects";
  status.ShutdownWmi();
}

}  // namespace
