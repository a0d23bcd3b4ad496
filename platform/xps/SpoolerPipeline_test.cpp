// XPS jobs through the spooler: the job runner hands each XPS job to the pipeline of its queue's
// driver, whose output reaches the port through the language monitor.
#include "xps/SpoolerPipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "com/ClassRegistry.h"
#include "spooler/MonitorHost.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerService.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "xps/PipelineConfig.h"
#include "xps/TestFilter.h"
#include "xps/XpsPackage_testhelper.h"

namespace {

using spooler::SpoolerService;
using spooler::SpoolerStore;

constexpr char16_t kMonitor[] = u"Test Language Monitor";
constexpr char16_t kQueue[] = u"Card Queue";
constexpr char16_t kPort[] = u"nul:";

// A file that cannot be opened gives an empty string, so a port that was never written to reads as
// no data.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PortData() { return ReadFile(win32::MachineFolder("testmonitor") + "/nul:.data"); }

// Prints data as one XPS document through the spooler's print calls and returns the job's number,
// or 0 when a step failed. Once id is 0 the remaining steps are skipped, but ClosePrinter still
// runs.
DWORD Submit(const std::string& data) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE h = nullptr;
  if (!OpenPrinterW(kQueue, &h, &defaults)) return 0;
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Card"), nullptr, const_cast<LPWSTR>(spooler::kXpsDatatype)};
  DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  DWORD written = 0;
  if (id && !WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written)) id = 0;
  if (id && !EndDocPrinter(h)) id = 0;
  ClosePrinter(h);
  return id;
}

// The job's last status and text, also after the monitor removed it.
spooler::JobRecord Outcome(DWORD id) {
  spooler::JobRecord job;
  if (SpoolerStore::GetJob(id, job) == ERROR_SUCCESS) return job;
  // Once the job's record is gone, only the status and its text can be filled in; the other fields
  // of the returned record keep their defaults.
  spooler::JobOutcome last;
  EXPECT_EQ(SpoolerStore::GetJobOutcome(id, last), ERROR_SUCCESS);
  job.status = last.status;
  job.statusText = last.statusText;
  return job;
}

// Sets up a spooler with one queue whose driver uses the test language monitor, and connects the
// pipeline handler. The pipeline configuration is left out on purpose of the setup: a test that
// needs it calls InstallPipeline.
class SpoolerPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records are built from the bottom up: the monitor that the driver names, then the driver
    // and the port that the queue names.
    ASSERT_EQ(spooler::RegisterLanguageMonitor(kMonitor, u"vlq07TestMonitor.dll"), ERROR_SUCCESS);
    spooler::DriverRecord driver;
    driver.name = u"Orvanta";
    driver.monitor = kMonitor;
    ASSERT_EQ(SpoolerStore::AddDriver(driver), ERROR_SUCCESS);
    ASSERT_EQ(spooler::AddLocalPort(kPort), ERROR_SUCCESS);
    spooler::PrinterRecord queue;
    queue.name = kQueue;
    queue.ports = kPort;
    queue.driver = u"Orvanta";
    queue.attributes = PRINTER_ATTRIBUTE_LOCAL;
    ASSERT_EQ(SpoolerStore::AddPrinter(queue), ERROR_SUCCESS);
    for (const CLSID& clsid : {CLSID_TestFilterA, CLSID_TestFilterB})
      ASSERT_EQ(com::RegisterPlugInClass(clsid, u"vlq07TestFilter.dll"), S_OK);
    xps::ConnectSpoolerPipeline();
    spooler::SpoolerOptions options;
    options.serveSocket = false;
    ASSERT_EQ(SpoolerService::Start(options), ERROR_SUCCESS);
  }
  void TearDown() override {
    SpoolerService::Stop();
    // The handler is set for the whole process, so it is taken back here; otherwise later tests
    // would inherit it.
    SpoolerService::SetXpsJobHandler(nullptr);
  }

  // Ships the driver's pipeline: filter A passes the document on, filter B writes each page's
  // markup to the port.
  void InstallPipeline() {
    std::vector<xps::FilterConfig> filters(2);
    // The output of A, a document consumer, pairs with the input of B, a document provider.
    // IPrintWriteStream as the output of B makes that filter write bytes instead of passing parts
    // on.
    filters[0] = {u"Pass", u"vlq07TestFilter.dll", CLSID_TestFilterA, IID_IXpsDocumentProvider,
                  IID_IXpsDocumentConsumer};
    filters[1] = {u"Markup", u"vlq07TestFilter.dll", CLSID_TestFilterB, IID_IXpsDocumentProvider,
                  IID_IPrintWriteStream};
    // The configuration path is mapped to one that the standard file classes can open. Its folder
    // may not exist yet, and ofstream would not create it.
    const std::string path = win32::MapPath(xps::PipelineConfigPathOfQueue(kQueue));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a job is submitted.
    std::ofstream(path, std::ios::binary) << xps::FormatPipelineConfig(filters);
  }
};

TEST_F(SpoolerPipelineTest, AnXpsJobIsRenderedThroughTheDriversPipelineToThePort) {
  InstallPipeline();
  const std::string package = xps::test::BuildXpsPackage(xps::test::XpsTestData("card"));
  DWORD id = Submit(package);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 30000));
  // The mask keeps both flags, so the comparison holds only when PRINTED is set and ERROR is not.
  EXPECT_EQ(Outcome(id).status & (JOB_STATUS_ERROR | JOB_STATUS_PRINTED), static_cast<DWORD>(JOB_STATUS_PRINTED));
  // The port got the page markup of the card, never the package itself.
  const std::string data = PortData();
  EXPECT_NE(data.find("FixedPage"), std::string::npos);
  // These four bytes start a ZIP file entry, and an XPS package is a ZIP file, so finding them
  // would mean that the package had leaked through.
  EXPECT_EQ(data.find("PK\x03\x04"), std::string::npos);
}

// The order of the two jobs matters. The first is sent before the configuration exists and stops
// at the missing file; the second gets past that check and fails on its package, which has the ZIP
// signature but no archive behind it.
TEST_F(SpoolerPipelineTest, WithoutAConfigurationOrWithABadPackageTheJobEndsInError) {
  DWORD noPipeline = Submit(xps::test::BuildXpsPackage(xps::test::XpsTestData("card")));
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 30000));
  EXPECT_TRUE(Outcome(noPipeline).status & JOB_STATUS_ERROR);
  EXPECT_EQ(Outcome(noPipeline).statusText, u"The printer's driver has no filter pipeline configuration.");

  InstallPipeline();
  DWORD bad = Submit("PK\x03\x04 not a package");
  ASSERT_TRUE(SpoolerService::WaitForQueueIdle(kQueue, 30000));
  EXPECT_TRUE(Outcome(bad).status & JOB_STATUS_ERROR);
  EXPECT_FALSE(Outcome(bad).statusText.empty());
  // Neither job may have sent anything to the port.
  EXPECT_EQ(PortData(), "");
}

}  // namespace
