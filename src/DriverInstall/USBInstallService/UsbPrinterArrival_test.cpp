#include "UsbPrinterArrival.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PrintingClass_testhelper.h"
#include "WmiSession_testhelper.h"
#include "common/InstallMutex.h"
#include "common/InstallMutex_testhelper.h"
#include "system/FakeDevices.h"
#include "trace/TraceCapture.h"
#include "win32/FakeClock.h"
#include "win32/WideText.h"

namespace usbprinterarrivaltest {

using printingclasstest::AddUsbLanQueue;
using printingclasstest::PathOf;
using printingclasstest::QueueNames;

class UsbPrinterArrival : public WmiSessionTest {
 protected:
  void SetUp() override {
    WmiSessionTest::SetUp();
    printingclasstest::PublishTestPackage();
    sys::SetPrintQueueDelay(2000);
  }

  // A printing-class printer plugged in with its port: the path of its arrival.
  std::u16string Plug(const std::string& serial) {
    return PathOf(printingclasstest::PlugPrinter(serial, &ports_[serial]));
  }

  // Runs the arrival with a step that records the paths opened.
  void Arrive(const std::u16string& path) {
    HandleUsbPrinterArrival(path, [this](const std::u16string& p) {
      opened_.push_back(p);
      if (onOpen_) onOpen_();
      return DWORD{0};
    });
  }

  std::map<std::string, std::u16string> ports_;
  std::vector<std::u16string> opened_;
  std::function<void()> onOpen_;
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock useClock_{clock_};
};

// A printer known as USB-LAN arrives in the printing class: its USB-LAN queue goes, the queue
// on its USB port takes the old name; plugged again, nothing new.
TEST_F(UsbPrinterArrival, AKindChangeKeepsTheOldQueueName) {
  AddUsbLanQueue(u"Card Desk", u"VLQ07 USB Port", u"KIND1");
  const std::u16string path = Plug("KIND1");
  Arrive(path);
  EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Card Desk on " + ports_["KIND1"]});
  EXPECT_EQ(opened_, std::vector<std::u16string>{path});
  Arrive(path);
  EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Card Desk on " + ports_["KIND1"]});
}

// The old name is taken again before the rename: the new queue keeps its own name.
TEST_F(UsbPrinterArrival, AnOldNameTakenMeanwhileIsNotTaken) {
  AddUsbLanQueue(u"Card Desk", u"VLQ07 USB Port", u"TAKEN1");
  onOpen_ = [] { AddUsbLanQueue(u"Card Desk", u"VLQ07 USB Port (Copy 1)", u"SOMEONE"); };
  const std::u16string path = Plug("TAKEN1");
  Arrive(path);
  EXPECT_EQ(QueueNames(),
            (std::vector<std::u16string>{u"Card Desk on VLQ07 USB Port (Copy 1)", u"Orvanta on " + ports_["TAKEN1"]}));
}

// Paths of no printer of the driver, or without a serial number, do nothing at all.
TEST_F(UsbPrinterArrival, OtherDevicesAreDropped) {
  const std::u16string paths[] = {
      u"\\\\?\\USB#VID_2B4C&PID_0310##{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
      u"\\\\?\\USB#VID_2B4C&PID_0310",
      PathOf("USB\\VID_1234&PID_0310\\OTHER1"),
      PathOf("USB\\vid_2b4c&pid_0310\\OTHER1"),
      u"",
  };
  for (const std::u16string& path : paths) Arrive(path);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(QueueNames().empty());
}

struct HolderCase {
  const char* name;
  std::u16string mutexName;  // the mutex another process holds
};

// Another process holds the printer's mutex (the serial's, or the one the monitor takes when it
// opens the USB port): the arrival waits 30000 ms and is dropped with 1460 traced; once the holder
// lets go, a later arrival installs. A holder that died is taken over at once.
TEST_F(UsbPrinterArrival, AHolderOfEitherMutexInAnotherProcessHoldsTheArrivalBack) {
  const HolderCase cases[] = {
      {"the serial's mutex", MakeInstallMutexName(u"HELD1")},
      {"the USB port address's mutex", MakeInstallMutexName(u"VID_2B4C&PID_0310\\HELD1")},
  };
  const std::u16string path = Plug("HELD1");
  EXPECT_EQ(MakeInstallMutexName(u"VID_2B4C&PID_0310\\HELD1"), u"Local\\PrinterInstall_VID_2B4C_PID_0310_HELD1");
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = installmutextest::StartHolder(c.mutexName);
    const ULONGLONG start = clock_.TickCount64();
    {
      trace::TraceCapture capture;
      Arrive(path);
      bool traced1460 = false;
      for (const auto& e : capture.Errors()) traced1460 |= e.message.find("1460") != std::string::npos;
      EXPECT_TRUE(traced1460);
    }
    EXPECT_EQ(clock_.TickCount64() - start, 30000u);
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(QueueNames().empty());
    EXPECT_EQ(installmutextest::ReleaseHolder(c.mutexName, child), 0);
  }
  Arrive(path);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Orvanta on " + ports_["HELD1"]});
}

TEST_F(UsbPrinterArrival, AMutexWhoseHolderDiedIsTakenOver) {
  const std::u16string path = Plug("DEAD1");
  const std::u16string name = MakeInstallMutexName(u"DEAD1");
  HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());  // keeps the name alive
  EXPECT_EQ(installmutextest::RunDyingHolder(name), 0);
  Arrive(path);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(QueueNames(), std::vector<std::u16string>{u"Orvanta on " + ports_["DEAD1"]});
  CloseHandle(mine);
}

}  // namespace usbprinterarrivaltest
