// Settings, activity log, wake and sleep against the printer emulator.
#include "TovlPrintJob.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "PrintJobPrinter_testhelper.h"
#include "win32/FakeClock.h"
#include "win32/MachineRoot.h"

using namespace printjobtest;

// Each command takes the next short job id, from 101 to 104. The null settings use up 101 with a
// start and an end and no action between them.
TEST(TovlPrintJobSettings, ShortJobsSendTheirOneAction) {
  TestPrinter p;
  const std::string settings =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TOVLSettings:Settings><module name=\"D1\"></module>"
      "</TOVLSettings:Settings>";
  EXPECT_EQ(0u, p.job->SubmitSettings(nullptr, 0));
  EXPECT_EQ(0u, p.job->SubmitSettings(settings.data(), static_cast<int>(settings.size())));
  EXPECT_EQ(0u, p.job->Wake());
  EXPECT_EQ(0u, p.job->Sleep());
  // The whole request list is compared, so an extra, missing or reordered request fails the test
  // as well.
  EXPECT_EQ((std::vector<std::string>{"StartJob3 101", "EndJob 101", "StartJob3 102", "SubmitAction SubmitSettings",
                                      "SubmitData application/vnd.tovl.settings+xml more=0", "EndJob 102",
                                      "StartJob3 103", "SubmitAction Wake", "EndJob 103", "StartJob3 104",
                                      "SubmitAction Sleep", "EndJob 104"}),
            p.Requests());
}

// The refusal must come back as the result of Wake, and the EndJob request must still follow, or
// the printer would keep job 101 open.
TEST(TovlPrintJobSettings, RefusedCommandStillEndsThePrinterJob) {
  TestPrinter p;
  p.Model().RefuseAction("Wake", 1);
  EXPECT_EQ(kTovlRefused, p.job->Wake());
  EXPECT_EQ((std::vector<std::string>{"StartJob3 101", "SubmitAction Wake", "EndJob 101"}), p.Requests());
}

// The file name is made from local time, so the zone is fixed to UTC; otherwise the expected
// 070809 would shift with the zone of the machine running the test.
TEST(TovlPrintJobSettings, ActivityLogIsSavedInDownloads) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  // 2024-03-05 07:08:09 UTC on the FILETIME scale.
  clock.SetSystemTime(win32::kFileTimeUnixEpoch + 1709622489ull * win32::kFileTimeTicksPerSecond);
  // The clock has to be in place before RetrieveLog reads the time for the name.
  win32::ScopedClock use(clock);
  TestPrinter p;
  std::u16string path = u"unchanged";
  EXPECT_EQ(0u, p.job->RetrieveLog(&path));
  ASSERT_NE(std::u16string::npos, path.find(u"\\Downloads\\ActivityLog_20240305_070809.txt"));
  // The returned path is in Windows form; MapPath gives the one under which the host can open the
  // file.
  std::ifstream in(win32::MapPath(path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_FALSE(content.str().empty());
  const auto requests = p.Requests();
  // The size is asserted first because the lines below index up to requests[3].
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("SubmitAction RetrieveLog", requests[1]);
  EXPECT_EQ("RetrieveData 1", requests[2]);
  EXPECT_EQ("EndJob 101", requests[3]);
}

// The action is refused before any data is asked for, so there is no RetrieveData request, and the
// path keeps its starting text.
TEST(TovlPrintJobSettings, RefusedLogLeavesThePathAlone) {
  TestPrinter p;
  p.Model().RefuseAction("RetrieveLog", 1);
  std::u16string path = u"unchanged";
  EXPECT_EQ(kTovlRefused, p.job->RetrieveLog(&path));
  EXPECT_EQ(u"unchanged", path);
  EXPECT_EQ((std::vector<std::string>{"StartJob3 101", "SubmitAction RetrieveLog", "EndJob 101"}), p.Requests());
}

// Month, day, hour, minute and second are all single digits here, which shows that each is padded
// to two places.
TEST(TovlPrintJobSettings, ActivityLogFileName) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 7;
  t.wMinute = 8;
  t.wSecond = 9;
  EXPECT_EQ(u"ActivityLog_20240305_070809.txt", TovlPrintJob::ActivityLogFileName(t));
}
