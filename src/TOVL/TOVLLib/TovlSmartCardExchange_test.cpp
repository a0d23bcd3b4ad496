// The smart-card message exchange: the response document built from an answer (blank values,
// Base64 of any length, escaping of markup in the printer's texts), and the exchange against the
// printer emulator when the printer ignores the message, never answers, or gets a large buffer.
#include "TovlSmartCardExchange.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Journal.h"
#include "PrinterEmulator.h"
#include "PrinterModel.h"
#include "TestPrinter_testhelper.h"
#include "Tovl2Channel.h"
#include "TovlPrintJob.h"
#include "tovlH.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"

namespace {

constexpr char kClient[] = "{0C4E2A6B-7D1F-4A3E-9B5C-2E8D6F0A1B37}";

const std::string kHead = "<?xml version=\"1.0\"?><!--smartcard response xml--><SmartcardResponse>";

// Builds the parts of a printer's answer by hand, without a printer. Everything it returns lives
// in its own gSOAP context, so the pointers are valid only as long as the builder is.
class AnswerBuilder {
 public:
  AnswerBuilder() : soap_(soap_new()) {}
  ~AnswerBuilder() {
    // The order matters: soap_destroy deletes the C++ objects, soap_end then frees the plain
    // memory they may point to, and soap_free releases the context itself.
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
  }
  std::vector<TOVL__Parameter*> Parameters(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<TOVL__Parameter*> list;
    for (const auto& [name, value] : pairs) {
      TOVL__Parameter* p = soap_new_TOVL__Parameter(soap_);
      p->name = name;
      p->value = value;
      list.push_back(p);
    }
    return list;
  }
  TOVL2__MessageData* Data(std::vector<unsigned char> bytes) {
    auto* data = soap_new_TOVL2__MessageData(soap_);
    // The extra byte keeps the allocation from being of size zero when the vector is empty; the
    // size set below still gives the true length.
    auto* copy = static_cast<unsigned char*>(soap_malloc(soap_, bytes.size() + 1));
    std::copy(bytes.begin(), bytes.end(), copy);
    data->__union_MessageData = SOAP_UNION__TOVL2__union_MessageData_base64;
    data->union_MessageData.base64.__ptr = copy;
    data->union_MessageData.base64.__size = static_cast<int>(bytes.size());
    return data;
  }

 private:
  struct soap* soap_;
};

TEST(TovlSmartCardExchange, DocumentOfParametersWithoutData) {
  AnswerBuilder answer;
  bool hasContent = false;
  // The parameters come in a different order from the document's elements, and "Other" is dropped
  // from the text. The missing status keeps its two blanks.
  const std::string document = SmartcardResponseDocument(
      answer.Parameters({{"SCardState", "6"}, {"Other", "x"}, {"SCardProtocol", "2"}}), nullptr, hasContent);
  EXPECT_TRUE(hasContent);
  EXPECT_EQ(kHead +
                "<Protocol>2</Protocol><State>6</State><Status>  </Status><Base64Data> </Base64Data>"
                "</SmartcardResponse>",
            document);
}

TEST(TovlSmartCardExchange, EmptyAnswerGivesTheBlankDocument) {
  AnswerBuilder answer;
  // Starts as the opposite of the expected value, so the test fails if the function does not set
  // it.
  bool hasContent = true;
  const std::string document = SmartcardResponseDocument({}, nullptr, hasContent);
  EXPECT_FALSE(hasContent);
  EXPECT_EQ(kHead +
                "<Protocol>  </Protocol><State>  </State><Status>  </Status><Base64Data> </Base64Data>"
                "</SmartcardResponse>",
            document);
}

TEST(TovlSmartCardExchange, DataOfAnyLengthInBase64) {
  struct Case {
    std::vector<unsigned char> bytes;
    const char* base64;
  };
  // One to four bytes cover each padding case: two signs, one, none, and a second group that
  // starts again with two. The zero bytes show that the length comes from the size and not from a
  // terminator.
  const Case cases[] = {
      {{0x90}, "kA=="}, {{0x90, 0x00}, "kAA="}, {{0x00, 0xA4, 0x04, 0x00}, "AKQEAA=="}, {{0x61, 0x62, 0x63}, "YWJj"}};
  for (const Case& c : cases) {
    AnswerBuilder answer;
    bool hasContent = false;
    const std::string document = SmartcardResponseDocument({}, answer.Data(c.bytes), hasContent);
    EXPECT_TRUE(hasContent);
    EXPECT_NE(std::string::npos, document.find(std::string("<Base64Data>") + c.base64 + "</Base64Data>")) << document;
  }
}

TEST(TovlSmartCardExchange, MarkupInThePrintersTextsIsEscaped) {
  AnswerBuilder answer;
  bool hasContent = false;
  // Unescaped, the first value would close the Status element early and add an element of its own
  // to the document.
  const std::string document = SmartcardResponseDocument(
      answer.Parameters({{"SCardStatus", "</Status><Injected/>"}, {"SCardState", "a&b"}}), nullptr, hasContent);
  EXPECT_NE(std::string::npos, document.find("<Status>&lt;/Status&gt;&lt;Injected/&gt;</Status>")) << document;
  EXPECT_NE(std::string::npos, document.find("<State>a&amp;b</State>")) << document;
  EXPECT_EQ(std::string::npos, document.find("<Injected/>"));
}

// Runs an emulator that offers TOVL2 together with a print job object connected to it. The job is
// created after Start because it needs the address, and it is disconnected and destroyed before
// Stop.
class SmartCardPrinter {
 public:
  SmartCardPrinter() {
    emulator::EmulatorOptions o;
    o.httpsPort = -1;
    o.scenario.identity.options = {"TOVL2"};
    printer.Start(o);
    job = std::make_unique<TovlPrintJob>(printer.Options().address, kClient, nullptr);
  }
  ~SmartCardPrinter() {
    job->Disconnect();
    job.reset();
    printer.Stop();
  }
  std::size_t Count(const std::string& operation) {
    std::size_t n = 0;
    // The operation is compared with its prefix, as in "TOVL2:ResumeMessage"; each match adds one.
    for (const auto& entry : printer.Log().Entries()) n += entry.operation == operation;
    return n;
  }

  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::unique_ptr<TovlPrintJob> job;
};

TEST(TovlSmartCardExchange, PrinterThatNeverAnswersIsGivenUp) {
  // The deadline runs on this clock, so giving up does not cost the test the real waiting time.
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  SmartCardPrinter p;
  // The first argument is far more than the resumptions that fit before the deadline, so the
  // answer never comes; with 0 further down it comes within the call.
  p.printer.Model().SetMessageScript(1000000, "9000");
  std::string response = "stale";
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(kTovlNothingSent, p.job->SCardStatus(1, 0, &response));
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(1u, p.Count("TOVL2:ExchangeMessage"));
  const std::size_t resumes = p.Count("TOVL2:ResumeMessage");
  // More than one resumption shows that the exchange kept asking, and the upper bound that it
  // paused between requests. Both bounds are loose so that the test does not depend on the exact
  // deadline.
  EXPECT_GT(resumes, 1u);
  EXPECT_LT(resumes, 1000u);
  EXPECT_LT(GetTickCount64() - start, 60000u);
  // The job object is usable again at once.
  p.printer.Model().SetMessageScript(0, "9000");
  EXPECT_EQ(0u, p.job->SCardStatus(1, 0, &response));
  // The Base64 text is the four characters "9000" from the script, so the second call got a fresh
  // answer.
  EXPECT_NE(std::string::npos, response.find("<Base64Data>OTAwMA==</Base64Data>"));
}

TEST(TovlSmartCardExchange, IgnoredMessageGivesAnEmptyResponse) {
  // The printer ignores a message without a tunnel name.
  SmartCardPrinter p;
  // The channel is used directly because its ExchangeMessage takes the tunnel name as an argument,
  // which the job's smart-card calls used here do not.
  Tovl2Channel channel(p.printer.Options().address, kClient, nullptr);
  std::string response = "stale";
  const std::vector<unsigned char> none;
  EXPECT_EQ(kTovlNothingSent, channel.ExchangeMessage("", "SCardStatus", 5, {}, "", &none, &response));
  EXPECT_TRUE(response.empty());
}

TEST(TovlSmartCardExchange, BuffersOnBothSidesOfTheInlineLimitArriveWhole) {
  // The two sizes, 131072 and 131073 bytes, take the inline and the attachment path of the
  // exchange.
  for (std::size_t size : {kSmartCardInlineLimit, kSmartCardInlineLimit + 1}) {
    SmartCardPrinter p;
    std::vector<unsigned char> buffer(size);
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(i * 7);
    std::string response;
    EXPECT_EQ(0u, p.job->SCardTransmit(1, 5, buffer, &response)) << size;
    for (const auto& entry : p.printer.Log().Entries()) {
      if (entry.operation != "TOVL2:ExchangeMessage") continue;
      // The emulator's journal lists the data as one attachment in both forms, so the same type
      // and length checks serve both sizes.
      ASSERT_EQ(1u, entry.attachments.size());
      EXPECT_EQ("application/vnd.tovl.smartcard_buffer", entry.attachments[0].first);
      EXPECT_EQ(size, entry.attachments[0].second);
    }
  }
}

}  // namespace
