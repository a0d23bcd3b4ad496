// The service's controls through the service harness: the service main and the control handler
// in this process with a real status handle, the recording status program beside the image path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ServiceShell.h"
#include "ServiceTestSupport_testhelper.h"
#include "system/Dbt.h"
#include "system/ServiceHarness.h"
#include "trace/TraceCapture.h"

namespace {

using namespace service_test;
using usb_web_proxy::ProcessState;

using ServiceControls = InProcessService;

// The first journal line from `from` on that holds the text.
std::size_t JournalIndex(const std::string& part, std::size_t from) {
  const std::vector<std::string> lines = sys::ReadJournal();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  // A text that is not there gives the line count, one past the last valid index, so it compares
  // greater than the index of any line that was found. The journal is read anew on each call, and
  // a caller that needs the text to be present has to compare the result with the journal's size.
  return lines.size();
}

// Position of the first captured trace message holding the text, or the number of records when
// none does. Comparing two positions gives the order in which the service traced two steps.
std::size_t TraceIndex(const trace::TraceCapture& capture, const std::string& part) {
  const std::vector<trace::TraceRecord> records = capture.Records();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].message.find(part) != std::string::npos) return i;
  return records.size();
}

TEST_F(ServiceControls, StopAndShutdownGoThroughStopPendingEndTheHostThenTheStatusProgram) {
  for (const DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_SHUTDOWN}}) {
    SCOPED_TRACE(control);
    // The stop in the first pass leaves watchdogRun false, as checked further down. Running the
    // fixture's set-up again turns it back on and clears the recorded status program before the
    // second service starts.
    SetUp();
    // Journal and recorder starts pile up over both passes. Searching from this position keeps the
    // SHUTDOWN pass from matching the STOP pass's lines, and counting starts from startsBefore
    // replaces the fixture's StartService, which waits for exactly one start.
    const std::size_t before = sys::ReadJournal().size();
    const std::size_t startsBefore = RecorderStarts().size();
    trace::TraceCapture capture;
    sys::ServiceHarness harness(usb_web_proxy::kServiceName, usb_web_proxy::ServiceMain);
    ASSERT_NE(harness.StatusHandle(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return RecorderStarts().size() == startsBefore + 1; }));
    // The start can show in the journal before the service has stored the process in its state, so
    // a stop sent too early could find no program recorded. The service main is running meanwhile,
    // hence the read under the mutex.
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> hold(ProcessState().statusProgramMutex);
      return ProcessState().statusProgram.hProcess != nullptr;
    }));
    const long recorder = RecorderStarts().back().pid;
    EXPECT_EQ(RecorderStarts().back().file,
              win32::MapPath(std::string_view(kInProcessServiceFolder)) + "/vlq07USBPrinterStatus");

    // The reports are read straight after the control returns, without polling, so STOPPED must
    // have been reported by then.
    EXPECT_EQ(harness.Control(control), static_cast<DWORD>(NO_ERROR));
    const std::vector<SERVICE_STATUS> reports = harness.Reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].dwServiceType, static_cast<DWORD>(SERVICE_WIN32));
    EXPECT_EQ(reports[0].dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "START_PENDING is never reported";
    // Stop (1), pause and continue (2) and shutdown (4) add up to 7.
    EXPECT_EQ(reports[0].dwControlsAccepted, 7u);
    EXPECT_EQ(reports[1].dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    // While stopping, the service accepts no further control. The wait hint is in milliseconds, so
    // it asks for up to 10 seconds.
    EXPECT_EQ(reports[1].dwControlsAccepted, 0u);
    EXPECT_EQ(reports[1].dwCheckPoint, 1u);
    EXPECT_EQ(reports[1].dwWaitHint, 10000u);
    EXPECT_EQ(reports[2].dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(reports[2].dwCheckPoint, 0u);
    EXPECT_EQ(reports[2].dwWaitHint, 0u);
    EXPECT_FALSE(ProcessState().watchdogRun);
    EXPECT_EQ(ProcessState().currentHost, nullptr);

    // In the journal: stop pending, the status program's quit (WM_QUIT), stopped.
    const std::string quit = "status recorder " + std::to_string(recorder) + " quit";
    const std::size_t pending = JournalIndex("service OrvantaUSBWatcher STOP_PENDING", before);
    EXPECT_LT(pending, JournalIndex(quit, before));
    EXPECT_LT(JournalIndex(quit, before), JournalIndex("service OrvantaUSBWatcher STOPPED", before));
    // A missing STOPPED line would yield the journal's size and still satisfy the comparison
    // before. Being below the size proves it exists, and through the chain pending < quit <
    // stopped the other two lines exist as well.
    EXPECT_LT(JournalIndex("service OrvantaUSBWatcher STOPPED", before), sys::ReadJournal().size());
    // The host went before the status program was ended.
    EXPECT_LT(TraceIndex(capture, "the USB web proxy host is stopped and gone"),
              TraceIndex(capture, "status program " + std::to_string(recorder) + " ended"));
    // Signal 0 still reaches an ended process until it has been reaped, so the pid may count as
    // alive for a moment after the quit line.
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(recorder); }));
  }
}

TEST_F(ServiceControls, UserControls128And255StartTheStatusProgramAgainOthersOnlyReport) {
  sys::ServiceHarness harness(usb_web_proxy::kServiceName, usb_web_proxy::ServiceMain);
  StartService(harness);
  struct Case {
    DWORD control;
    bool restarts;
  };
  // Both ends of the user control range, 128 and 255, with their inner neighbours and one value
  // between. The cases share one service, so the starts go from 1 to 2 at 128, stay at 2 for 129
  // and 254, and reach 3 at 255.
  const Case cases[] = {{128, true}, {129, false}, {254, false}, {255, true}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const std::vector<RecorderStart> before = RecorderStarts();
    const std::size_t reports = harness.Reports().size();
    EXPECT_EQ(harness.Control(c.control), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(harness.Reports().size(), reports + 1);
    EXPECT_EQ(harness.LastStatus().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    const std::vector<RecorderStart> after = RecorderStarts();
    if (c.restarts) {
      ASSERT_EQ(after.size(), before.size() + 1);
      // No polling here: when the control returns, the old program has already written its quit
      // line and the new one is running.
      EXPECT_TRUE(RecorderQuit(before.back().pid));
      EXPECT_TRUE(ProcessAlive(after.back().pid));
    } else {
      EXPECT_EQ(after.size(), before.size());
      EXPECT_FALSE(RecorderQuit(before.back().pid));
    }
  }
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
}

TEST_F(ServiceControls, PauseContinueInterrogateAndUnknownControlsOnlyReport) {
  trace::TraceCapture capture;
  sys::ServiceHarness harness(usb_web_proxy::kServiceName, usb_web_proxy::ServiceMain);
  StartService(harness);
  struct Case {
    DWORD control;
    DWORD state;
  };
  // The order matters, as each case starts from the state the one before left: the first
  // interrogate must still find PAUSED, the second RUNNING. The unknown controls 6 and 10 leave
  // RUNNING as it is.
  const Case cases[] = {
      {SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
      {SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
      {SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
      {SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING},
      {6, SERVICE_RUNNING},
      {10, SERVICE_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const std::size_t reports = harness.Reports().size();
    EXPECT_EQ(harness.Control(c.control), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(harness.Reports().size(), reports + 1);
    EXPECT_EQ(harness.LastStatus().dwCurrentState, c.state);
  }
  EXPECT_TRUE(capture.Contains("control 6 is not handled"));
  EXPECT_TRUE(capture.Contains("control 10 is not handled"));
  EXPECT_EQ(RecorderStarts().size(), 1u) << "nothing is paused or restarted";
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
}

TEST_F(ServiceControls, ADeviceEventWithoutAHostGives120AndNoReport) {
  sys::ServiceHarness harness(usb_web_proxy::kServiceName, usb_web_proxy::ServiceMain);
  StartService(harness);
  // Takes the host away while the service goes on running, so the event below finds nobody to
  // handle it.
  usb_web_proxy::ResetProxyHost(nullptr);
  // A minimal interface record: the size in the first four bytes, the type in the next four, both
  // small enough for their low byte. The name would begin at byte 28, so the remaining 8 zero
  // bytes make it empty.
  std::vector<std::uint8_t> record(36, 0);
  record[0] = 36;
  record[4] = DBT_DEVTYP_DEVICEINTERFACE;
  const std::size_t reports = harness.Reports().size();
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, record),
            static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  // A device event is answered through the return value alone, so the number of status reports
  // must not change.
  EXPECT_EQ(harness.Reports().size(), reports);
  EXPECT_EQ(harness.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
}

}  // namespace
