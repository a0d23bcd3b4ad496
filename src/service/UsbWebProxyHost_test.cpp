// The proxy host's landing folder and its answers without a printer router.
#include "UsbWebProxyHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "system/Dbt.h"
#include "trace/TraceCapture.h"
#include "win32/MachineRoot.h"
#include "win32/WinError.h"

namespace {

namespace fs = std::filesystem;

// The ProgramData folder made a plain file: the known folder cannot be had.
void MakeProgramDataAFile() {
  // The file has to sit at the same mapped path that the known-folder lookup uses, and its parent
  // has to exist before the file can be written.
  const std::string programData = win32::MapPath(std::u16string_view(u"C:\\ProgramData"));
  fs::remove_all(programData);
  fs::create_directories(fs::path(programData).parent_path());
  std::ofstream(programData) << "not a folder\n";
}

std::vector<std::uint8_t> InterfaceRecord() {
  // 28 bytes come before the name in a device interface broadcast: three 4-byte fields and the
  // 16-byte class GUID. The other 8 bytes hold the name.
  std::vector<std::uint8_t> record(28 + 8, 0);
  const DWORD size = static_cast<DWORD>(record.size());
  const DWORD type = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(record.data(), &size, 4);
  std::memcpy(record.data() + 4, &type, 4);
  // UTF-16 "SN" takes bytes 28 to 31, and the four zero bytes left over end the string.
  record[28] = 'S';
  record[30] = 'N';
  return record;
}

TEST(UsbWebProxyHost, TheLandingFolderLiesUnderProgramData) {
  EXPECT_EQ(usb_web_proxy::GetLandingPageFolder().u16string(), u"C:\\ProgramData\\Mirelda\\Orvanta\\USBLandingPage");
}

TEST(UsbWebProxyHost, WithoutProgramDataStartFailsWithTheHresultAndTheHostAnswersNothing) {
  MakeProgramDataAFile();
  try {
    usb_web_proxy::GetLandingPageFolder();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // -2147024893 is 0x80070003, the HRESULT form of ERROR_PATH_NOT_FOUND, printed as a signed
    // number.
    EXPECT_STREQ(e.what(), "Failed to retrieve ProgramData folder path: HRESULT -2147024893");
  }
  trace::TraceCapture capture;
  usb_web_proxy::UsbWebProxyHost host(nullptr);
  // Start traces the exception's text and returns false instead of letting it out.
  EXPECT_FALSE(host.Start());
  EXPECT_TRUE(capture.Contains("Failed to retrieve ProgramData folder path: HRESULT -2147024893"));
  std::vector<std::uint8_t> record = InterfaceRecord();
  // A well-formed record and a null one get the same answer, because without a router there is
  // nobody to hand the event to.
  EXPECT_EQ(host.OnDeviceEvent(DBT_DEVICEARRIVAL, record.data()), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(host.OnDeviceEvent(DBT_DEVICEARRIVAL, nullptr), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  host.Stop();
  host.Stop();
}

TEST(UsbWebProxyHost, StopWithoutStartDoesNothing) {
  usb_web_proxy::UsbWebProxyHost host(nullptr);
  host.Stop();
  EXPECT_EQ(host.OnDeviceEvent(DBT_DEVICEREMOVECOMPLETE, nullptr), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

}  // namespace
