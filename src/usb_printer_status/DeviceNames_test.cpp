// The status program's reading of interface names and port names, the refresh worker's folding of
// wake-ups, and the status object's COM identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "RefreshSignal.h"
#include "USBPrinterStatus.h"
#include "trace/TraceCapture.h"

namespace {

// Checks how interface names, device-change records and port names are read, how the refresh
// signal folds wake-ups, and how the status object answers COM queries. The name tests are tables
// of input and expected result. The record tests build raw device-change memory and judge
// OnDeviceChange by the trace it leaves. The signal tests step through wake, wait and finish by
// hand, with a second thread just where Stop has to wait for a running refresh.
struct InstanceCase {
  const char16_t* name;  // without "\\?\"
  bool names;
  const char16_t* instanceId;
};

// The edges matter here: a lone "#" does name a device, with an empty id, while a name without "#"
// gives false. The id is compared just for names that give one.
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

// The fifth row's class identifier lacks its last digit and so is no printing interface; the third
// shows that lower-case vendor and product ids are not taken for the USB-LAN function.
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

// A device-change record: the header's type and size as given, the name after the fixed part
// (without its terminator when `terminated` is false).
std::vector<WCHAR> Record(DWORD type, const std::u16string& name, bool terminated = true, DWORD size = 0) {
  constexpr std::size_t kFixed = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // Room for the fixed part, the name and two more characters, which hold either zeros or the
  // stray text written below.
  std::vector<WCHAR> buffer(kFixed / sizeof(WCHAR) + name.size() + 2, 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
  // A size of 0 asks for the fitting one, in bytes: with the fixed part of 28, a name of 4
  // characters gives 28 + 5 * 2 = 38 with its terminator and 36 without.
  record->dbcc_size = size ? size : static_cast<DWORD>(kFixed + (name.size() + (terminated ? 1 : 0)) * sizeof(WCHAR));
  record->dbcc_devicetype = type;
  std::copy(name.begin(), name.end(), record->dbcc_name);
  if (!terminated) {  // what follows the record is no part of its name
    record->dbcc_name[name.size()] = u'#';
    record->dbcc_name[name.size() + 1] = u'X';
  }
  return buffer;
}

struct RecordCase {
  const char* what;
  WPARAM event;
  // Owns the bytes that the test hands over as a record, so the row must outlive the call.
  std::vector<WCHAR> record;
  const char* traced;  // what the handling traces; "" for nothing
};

// Types 2 and 6 are volume and handle records; interface records have type 5. The row under ROOT
// can expect a trace without any such device on the machine, because ScanPrinterDevices traces the
// id and returns before it asks for devices.
TEST(DeviceChanges, OddRecordsAreIgnoredOrReadAsFarAsTheyGo) {
  const std::u16string print = u"{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  const RecordCase cases[] = {
      {"a volume", DBT_DEVICEARRIVAL, Record(2, u"\\\\?\\USB#VID_2B4C&PID_0310#SN1#" + print), ""},
      {"a handle", DBT_DEVICEREMOVECOMPLETE, Record(6, u"\\\\?\\USB#VID_2B4C&PID_0310#SN1#" + print), ""},
      {"another event", 0x8001, Record(5, u"\\\\?\\USB#VID_2B4C&PID_0310#SN1#" + print), ""},
      {"a record shorter than its fixed part", DBT_DEVICEARRIVAL, Record(5, u"", true, 12), ""},
      {"a name shorter than the prefix", DBT_DEVICEARRIVAL, Record(5, u"\\\\?"), "too short"},
      {"a printing interface without '#'", DBT_DEVICEARRIVAL, Record(5, u"\\\\?\\" + print), "names no device"},
      {"under ROOT", DBT_DEVICEARRIVAL, Record(5, u"\\\\?\\ROOT#VID_2B4C&PID_0300#0000#" + print),
       "arrival of ROOT\\VID_2B4C&PID_0300\\0000"},
      {"a HID device", DBT_DEVICEARRIVAL, Record(5, u"\\\\?\\HID#VID_046D&PID_C077#7&1#{4d1e55b2}"), ""},
  };
  for (const RecordCase& c : cases) {
    // A fresh capture for each row, so that a row expecting silence is not failed by the trace of
    // an earlier one.
    trace::TraceCapture capture;
    OnDeviceChange(c.event, reinterpret_cast<const DEV_BROADCAST_HDR*>(c.record.data()));
    if (*c.traced)
      EXPECT_TRUE(capture.Contains(c.traced)) << c.what;
    else
      EXPECT_TRUE(capture.Records().empty()) << c.what;
  }
  OnDeviceChange(DBT_DEVICEARRIVAL, nullptr);  // message 0xFFFF's form: no record

  // A name without its terminator ends with the record.
  trace::TraceCapture capture;
  // Behind this record lie "#" and "X". Read too far, the name would be ROOT#PRINTENUM#1#X and
  // cutting at its last "#" would give ROOT\PRINTENUM\1; read within its size, it gives
  // ROOT\PRINTENUM.
  const std::vector<WCHAR> unterminated = Record(5, u"\\\\?\\ROOT#PRINTENUM#1", false);
  OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<const DEV_BROADCAST_HDR*>(unterminated.data()));
  EXPECT_TRUE(capture.Contains("removal of ROOT\\PRINTENUM"));
  EXPECT_FALSE(capture.Contains("removal of ROOT\\PRINTENUM\\1"));
}

// Letter case is ignored, but the number must be exactly three ASCII digits: the last row ends in
// an Arabic-Indic digit and is refused.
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

// Runs on one thread, so WaitForWork may be called just when a wake-up is pending; otherwise the
// test would hang. That is why Pending is asserted before the second wait. The two wake-ups during
// the first refresh leave one pending, which the second wait uses up.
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
  // Whether Stop or the worker comes first, the outcome is the same: the state is done and the
  // late wake-up remains pending.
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
  // Starts as a non-null value, so the null found after the refused query shows that
  // QueryInterface cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(status.QueryInterface(IID_IWbemLocator, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(status.m_refCount, count);
  EXPECT_EQ(status.QueryInterface(IID_IWbemObjectSink, &out), S_OK);
  EXPECT_EQ(out, static_cast<IWbemObjectSink*>(&status));
  // Gives back the reference taken by the successful query, which returns the count to where it
  // began.
  EXPECT_EQ(status.Release(), static_cast<ULONG>(count));
  EXPECT_EQ(status.Indicate(0, nullptr), WBEM_S_NO_ERROR);
  EXPECT_FALSE(capture.Contains("Indicate:")) << "no message for a batch of no objects";
  status.ShutdownWmi();
}

}  // namespace
