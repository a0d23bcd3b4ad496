// The USB stream's reply cache and header bound as hosts meet them: each connection has a cache of
// its own, a retry is known by its number and its bytes, a faulted reply is never the one cached,
// and a header block without end is refused without the stream or the memory being lost.
#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "FaultModes.h"
#include "Journal.h"
#include "TestPrinter_testhelper.h"
#include "UsbFraming.h"
#include "testsupport/TestRoot.h"

namespace {

using emulatortest::ReadMessage;

std::string Envelope(const std::string& operation, const std::string& members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:TOVL2=\"urn:tovl:wsdl:2011-09-02\"><SOAP-ENV:Body><TOVL2:" +
         operation + ">" + members + "</TOVL2:" + operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string StartJob(unsigned jobId) {
  return Envelope("StartJob3",
                  "<StartJob2Input><client>host</client><jobId>" + std::to_string(jobId) + "</jobId></StartJob2Input>");
}

class UsbHost {
 public:
  explicit UsbHost(const std::string& path) : fd_(emulatortest::ConnectUnix(path)) {}
  ~UsbHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  std::string Exchange(const std::string& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return {};
    return ReadMessage(fd_, buffer_);
  }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  std::string Read() { return ReadMessage(fd_, buffer_); }

 private:
  int fd_;
  std::string buffer_;
};

class UsbCache : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator::EmulatorOptions options;
    options.httpPort = options.httpsPort = -1;
    options.usbSocket = testsupport::MakeTempFolder("usb") + "/usb.sock";
    path_ = options.usbSocket;
    printer_.Start(options);
  }
  void Fault(const char* name, const std::string& operation) {
    std::string error;
    ASSERT_TRUE(printer_.Faults().Set(name, {1, operation, nullptr}, error)) << error;
  }
  std::size_t Count(const std::string& operation) { return printer_.Log().Count(operation); }

  emulatortest::TestPrinter printer_{emulatortest::TestPrinter::NotStarted};
  std::string path_;
};

// A second host numbering from 1 again (a port opened anew) runs its own requests; it never gets
// the first host's replies.
TEST_F(UsbCache, EachConnectionHasItsOwnCache) {
  UsbHost first(path_);
  ASSERT_TRUE(first.Connected());
  const std::string one = first.Exchange(emulatortest::UsbFramed(1, StartJob(11)));
  EXPECT_NE(one.find("<success>true</success>"), std::string::npos) << one;

  UsbHost second(path_);
  ASSERT_TRUE(second.Connected());
  const std::string two = second.Exchange(emulatortest::UsbFramed(1, StartJob(12)));
  EXPECT_NE(two.find("<success>true</success>"), std::string::npos) << two;
  EXPECT_EQ(Count("TOVL2:StartJob3"), 2u);
  EXPECT_EQ(Count("(repeated transaction)"), 0u);
}

// The same number with other bytes is a new request; the same bytes again are a retry, answered
// with the first reply and run once.
TEST_F(UsbCache, ARetryIsKnownByItsNumberAndItsBytes) {
  UsbHost host(path_);
  const std::string first = host.Exchange(emulatortest::UsbFramed(3, StartJob(21)));
  EXPECT_EQ(host.Exchange(emulatortest::UsbFramed(3, StartJob(21))), first);
  EXPECT_EQ(Count("TOVL2:StartJob3"), 1u);
  EXPECT_EQ(Count("(repeated transaction)"), 1u);

  const std::string other = host.Exchange(emulatortest::UsbFramed(3, StartJob(22)));
  EXPECT_NE(other, first);
  EXPECT_NE(other.find("<success>true</success>"), std::string::npos) << other;
  EXPECT_EQ(Count("TOVL2:StartJob3"), 2u);
}

// A fault mode changes the reply that goes out; the retry gets the real one, without running the
// request again.
TEST_F(UsbCache, AFaultedReplyIsNotTheCachedOne) {
  for (const char* mode : {"http500", "malformedXml", "usbBadTrx"}) {
    SCOPED_TRACE(mode);
    UsbHost host(path_);
    Fault(mode, "TOVL2:StartJob3");
    const unsigned jobId = 30 + static_cast<unsigned>(Count("TOVL2:StartJob3"));
    const std::string faulted = host.Exchange(emulatortest::UsbFramed(8, StartJob(jobId)));
    EXPECT_TRUE(faulted.find("<success>true</success>") == std::string::npos ||
                emulatortest::UsbTransaction(faulted) != 8u)
        << faulted;
    const std::size_t runs = Count("TOVL2:StartJob3");
    const std::string retried = host.Exchange(emulatortest::UsbFramed(8, StartJob(jobId)));
    EXPECT_NE(retried.find("<success>true</success>"), std::string::npos) << retried;
    EXPECT_EQ(emulatortest::UsbTransaction(retried), 8u);
    EXPECT_EQ(Count("TOVL2:StartJob3"), runs);
  }
}

// A retry that arrives while the first request still runs (its reply delayed) is answered with
// that reply once it is ready, not run a second time.
TEST_F(UsbCache, ARetryDuringTheRunGetsTheOriginalsReply) {
  UsbHost host(path_);
  std::string error;
  ASSERT_TRUE(printer_.Faults().Set("delay", {1, "TOVL2:StartJob3", 300}, error)) << error;
  ASSERT_TRUE(host.Send(emulatortest::UsbFramed(4, StartJob(41))));
  ASSERT_TRUE(host.Send(emulatortest::UsbFramed(4, StartJob(41))));
  const std::string first = host.Read();
  const std::string second = host.Read();
  EXPECT_NE(first.find("<success>true</success>"), std::string::npos) << first;
  EXPECT_EQ(second, first);
  EXPECT_EQ(Count("TOVL2:StartJob3"), 1u);
}

std::string WaitForJobs(const std::string& client, int maxSeconds) {
  return Envelope("WaitForStatus2",
                  "<WaitForStatus2Input><includeConditions>false</includeConditions><includeCounters>false"
                  "</includeCounters><includeJobQueue>true</includeJobQueue><includeNetworkAdapters>false"
                  "</includeNetworkAdapters><includeSensors>false</includeSensors><includeSettings>false"
                  "</includeSettings><includeSupplies>false</includeSupplies><includeTunnels>false</includeTunnels>"
                  "<maxSeconds>" +
                      std::to_string(maxSeconds) +
                      "</maxSeconds><minConditionMarker>0</minConditionMarker><minSettingMarker>0</minSettingMarker>"
                      "<minSensorMarker>0</minSensorMarker><minSupplyMarker>0</minSupplyMarker>"
                      "<matchConditionClient>" +
                      client +
                      "</matchConditionClient><matchConditionJobId>0</matchConditionJobId>"
                      "<minConditionSeverity>Debug</minConditionSeverity></WaitForStatus2Input>");
}

// The requests of one connection run side by side: a status request that waits for news holds
// back none of the requests behind it, each is answered as it is done (out of order), and the
// job that one of them starts is the news that answers the waiting status request.
TEST_F(UsbCache, RequestsOfOneConnectionAreAnsweredAsEachIsDone) {
  UsbHost host(path_);
  // Told the empty job list first, so that the long poll below waits for a change.
  EXPECT_EQ(emulatortest::UsbTransaction(host.Exchange(emulatortest::UsbFramed(1, WaitForJobs("host", 0)))), 1u);
  ASSERT_TRUE(host.Send(emulatortest::UsbFramed(2, WaitForJobs("host", 30))));
  ASSERT_TRUE(host.Send(emulatortest::UsbFramed(3, emulatortest::DiscoverEnvelope())));
  const std::string discover = host.Read();
  EXPECT_EQ(emulatortest::UsbTransaction(discover), 3u) << "answered before the waiting status request";
  EXPECT_NE(discover.find("DiscoverPrinterResponse"), std::string::npos) << discover.substr(0, 400);

  ASSERT_TRUE(host.Send(emulatortest::UsbFramed(4, StartJob(61))));
  std::map<std::uint64_t, std::string> replies;
  for (int i = 0; i < 2; ++i) {
    const std::string reply = host.Read();
    replies[emulatortest::UsbTransaction(reply).value_or(0)] = reply;
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_NE(replies[4].find("<success>true</success>"), std::string::npos) << replies[4];
  EXPECT_NE(replies[2].find("<trigger>Triggered</trigger>"), std::string::npos) << replies[2];
  EXPECT_NE(replies[2].find("<id>61</id>"), std::string::npos) << replies[2];
}

// A header block without end: 400 at 64 KiB, the rest of it dropped, and the next message on the
// same stream answered; garbage without end leaves the emulator's memory alone.
TEST_F(UsbCache, AnEndlessHeaderBlockIsRefusedAndTheStreamResynchronises) {
  UsbHost host(path_);
  std::string header = "POST / HTTP/1.1\r\nCorvexa-TRX-ID: 5\r\nX-Filler: ";
  header.append(200 * 1024, 'a');
  ASSERT_TRUE(host.Send(header));
  const std::string refused = host.Read();
  EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 200);
  EXPECT_EQ(emulatortest::UsbTransaction(refused), 5u);
  ASSERT_TRUE(host.Send("\r\n\r\n"));  // the end of the refused block
  const std::string next = host.Exchange(emulatortest::UsbFramed(6, StartJob(51)));
  EXPECT_EQ(emulatortest::UsbTransaction(next), 6u);
  EXPECT_NE(next.find("<success>true</success>"), std::string::npos) << next.substr(0, 400);

  // Megabytes of bytes without an empty line: one refusal per 64 KiB at most, the stream open.
  std::string garbage(1024 * 1024, 'x');
  ASSERT_TRUE(host.Send(garbage));
  EXPECT_EQ(host.Read().rfind("HTTP/1.1 400", 0), 0u);
  ASSERT_TRUE(host.Send("\r\n\r\n"));
  EXPECT_EQ(emulatortest::UsbTransaction(host.Exchange(emulatortest::UsbFramed(7, StartJob(52)))), 7u);
}

}  // namespace
